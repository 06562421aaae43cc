/*
 * Answers the web site's pages as HTML built from strings, for a visitor known by a session
 * cookie. Site::answer is the way in: it deals with the 503 switch, the sign-in link, redirects
 * and logging out first, then finds the account and picks a page. The content functions build the
 * inner part from the account and World, and page wraps it in the common frame. A visit normally
 * starts with signInOnce, which trades a key for a session and sets the cookie that later requests
 * are recognised by. Some plain GET links change World, namely checkout, the trial start and
 * logging out.
 */
#include "demo_site.h"

#include <glib.h>

#include "core/gobject_ptr.h"

namespace qel::demo {

namespace {

using test::RecordedRequest;
using test::Reply;

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Walks the header one pair at a time. In "a=1; b=2" the first pair ends at 3 and the next starts
// at 4 with a space, which is trimmed. The comparison includes the "=", so a cookie whose name
// merely begins with this one does not match. The value is returned as it stands, and "" means
// there is none.
std::string cookie(const RecordedRequest& request, const std::string& name) {
    auto header = request.header("Cookie").value_or("");
    for (std::size_t at = 0; at < header.size();) {
        auto end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        auto pair = header.substr(at, end - at);
        pair.erase(0, pair.find_first_not_of(' '));
        if (startsWith(pair, name + "=")) return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return "";
}

// The ".paid" and ".pending" rules go with the class names that ordersContent writes into the
// status cells.
const char* style = R"(<style>
body{margin:0;background:#06030A;color:#F4F4F5;font:15px/1.5 Inter,system-ui,sans-serif}
a{color:#00F0FF}
header.site-header{background:#130A21;padding:14px 24px;display:flex;gap:24px;align-items:center}
header .site-title{font-weight:800;letter-spacing:3px;color:#00F0FF;text-decoration:none}
header nav ul{display:flex;gap:16px;list-style:none;margin:0;padding:0}
#content{padding:32px 24px;display:flex;gap:32px}
main#main{display:flex;gap:32px;width:100%}
.woocommerce-MyAccount-navigation ul{list-style:none;padding:0;margin:0;min-width:180px}
.woocommerce-MyAccount-navigation li{padding:6px 0}
.woocommerce-MyAccount-content{flex:1}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;padding:8px 12px;border-bottom:1px solid #2A1F3D}
.button{display:inline-block;padding:8px 18px;border:1px solid #00F0FF;border-radius:8px;text-decoration:none}
.products{display:flex;gap:16px;flex-wrap:wrap}
.product{border:1px solid #2A1F3D;border-radius:12px;padding:16px;min-width:220px}
.paid{color:#00FF9C}.pending{color:#A855F7}
</style>)";

const char* accountNavigation = R"(<nav class="woocommerce-MyAccount-navigation"><ul>
<li class="woocommerce-MyAccount-navigation-link woocommerce-MyAccount-navigation-link--dashboard"><a href="/my-account/">Dashboard</a></li>
<li class="woocommerce-MyAccount-navigation-link woocommerce-MyAccount-navigation-link--orders"><a href="/my-account/orders/">Orders</a></li>
<li class="woocommerce-MyAccount-navigation-link woocommerce-MyAccount-navigation-link--downloads"><a href="/my-account/downloads/">Downloads</a></li>
<li class="woocommerce-MyAccount-navigation-link woocommerce-MyAccount-navigation-link--edit-account"><a href="/my-account/edit-account/">Account details</a></li>
<li class="woocommerce-MyAccount-navigation-link woocommerce-MyAccount-navigation-link--customer-logout"><a href="/my-account/customer-logout/">Log out</a></li>
</ul></nav>)";

// A whole page: the site header the app hides, then the content; "logged-in"
// on the body tells the app that the visitor is signed in.
std::string page(const std::string& title, const std::string& content, bool signedIn, bool account) {
    // The title is escaped here but the content goes in as markup, so callers must escape the text
    // they put into it. The signedIn flag sets the body class and account adds the navigation; the
    // two are separate because pages such as Nodes are for signed-in visitors but have no account
    // menu.
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) + " – TAVRIO</title>" +
           style + "</head>\n<body class=\"" + (signedIn ? "logged-in woocommerce-account" : "woocommerce-account") +
           "\">\n<header id=\"masthead\" class=\"site-header\"><a class=\"site-title\" href=\"/\">TAVRIO</a>"
           "<nav class=\"menu-header\"><ul><li><a href=\"/nodes/\">Nodes</a></li>"
           "<li><a href=\"/my-account/\">My account</a></li></ul></nav></header>\n"
           "<div id=\"content\" class=\"site-content\"><main id=\"main\">" +
           (account ? accountNavigation : "") + "<div class=\"woocommerce-MyAccount-content\">" + content +
           "</div></main></div></body></html>";
}

std::string signedOutPage() {
    return page("Sign in",
                "<h2>You are not signed in</h2><p>Open this page from the TAVRIO QEL app, which signs you in.</p>",
                false, false);
}

std::string nodesContent(const World& world, const Account& account) {
    // Each order link carries the product's id to "/checkout/", where Site::checkout looks it up
    // again. The trial part depends on the account: once the trial is used, the link gives way to
    // a plain sentence.
    std::string html =
        "<h2>Get a premium node</h2><p>Your own dedicated server and IP address.</p><div class=\"products\">";
    for (auto& product : world.shop())
        html += "<div class=\"product\"><h3>" + escapeHtml(product.title) + "</h3><p>" + product.total +
                " a month</p><a class=\"button\" id=\"order-" + product.id +
                "\" href=\"/checkout/?product=" + product.id + "\">Order and pay by card</a></div>";
    html += "</div><h2>Free trial</h2>";
    if (account.trialUsed) return html + "<p>You have already used your free trial.</p>";
    return html + "<p>Try a node free for " + std::to_string(World::kTrialDays) +
           " days: <a href=\"/product/trial/\">start a free trial</a>.</p>";
}

std::string trialContent(const World& world, const Account& account) {
    // The used trial is tested here too, because this page can be opened by its address without
    // going through the Nodes page.
    if (account.trialUsed) return "<h2>Free trial</h2><p>You have already used your free trial.</p>";
    std::string html = "<h2>Start your free trial</h2><ul>";
    for (auto& location : world.trialLocations())
        html += "<li><a id=\"trial-" + location.id + "\" href=\"/trial/start/?server=" + location.id + "\">" +
                escapeHtml(location.name) + "</a></li>";
    return html + "</ul>";
}

std::string ordersContent(const Account& account) {
    std::string html =
        "<h2>Orders</h2><table class=\"woocommerce-orders-table\"><tr><th>Order</th><th>Date</th><th>Status</th>"
        "<th>Total</th><th></th></tr>";
    // Runs backwards so that the order added last is at the top.
    for (auto it = account.orders.rbegin(); it != account.orders.rend(); ++it) {
        const auto id = std::to_string(it->id);
        html += "<tr><td><a href=\"/my-account/view-order/" + id + "/\">#" + id + "</a></td><td>" + it->date +
                "</td><td class=\"" + (it->paid ? "paid\">Completed" : "pending\">Pending payment") + "</td><td>" +
                it->total() + "</td><td><a class=\"button\" href=\"/my-account/view-order/" + id +
                "/\">View</a></td></tr>";
    }
    return html + "</table>";
}

// Searches this account's orders alone, so another account's order number reads as not found. A
// matching id equals the digits of a number and needs no escaping; in the last line it is whatever
// the address held, so it is escaped there.
std::string orderContent(const Account& account, const std::string& id) {
    for (auto& order : account.orders)
        if (std::to_string(order.id) == id)
            return "<h2>Order #" + id + "</h2><p>" + escapeHtml(order.product.title) + " · " + order.total() +
                   "</p><p>Placed on " + order.date + ". Status: " + (order.paid ? "Completed" : "Pending payment") +
                   ".</p>";
    return "<h2>Order not found</h2><p>There is no order #" + escapeHtml(id) + " on this account.</p>";
}

std::string editAccountContent(const Account& account) {
    // The form's submit handler returns false, so the button sends nothing and an edited address
    // is not stored.
    return "<h2>Account details</h2><form onsubmit=\"return false\"><p><label>User name<br><input value=\"" +
           escapeHtml(account.user) +
           "\" disabled></label></p><p><label>E-mail address<br><input id=\"email\" value=\"" +
           escapeHtml(account.email) +
           "\"></label></p><p><button type=\"submit\">Save changes</button></p></form>"
           "<p>Questions? <a href=\"mailto:support@tavrio.example\">Mail support</a></p>"
           "<p><a class=\"button\" href=\"/my-account/customer-logout/\">Log out</a></p>";
}

// A node is offered for renewal only when its renew text is set. The link then asks checkout for a
// product named after the node, "renew-7" for node 7. An unknown id, another account's node and a
// node without renew text all end in the same last line.
std::string renewContent(const Account& account, const std::string& id) {
    for (auto& node : account.nodes)
        if (std::to_string(node.id) == id && !node.renew.empty())
            return "<h2>Renew " + escapeHtml(node.name) + "</h2><p>Status: " + escapeHtml(node.status) +
                   ". Renewing switches it back on for 30 days; your server and profile stay the same.</p>"
                   "<p><a class=\"button\" id=\"renew\" href=\"/checkout/?product=renew-" +
                   id + "\">Renew and pay by card (€9.00)</a></p>";
    return "<h2>Nothing to renew</h2>";
}

// The path segment after prefix, without the final "/".
std::string segmentAfter(const std::string& path, const std::string& prefix) {
    // The path must start with prefix, which callers test first. "/my-account/view-order/12/"
    // leaves "12/" and gives "12"; anything after that slash is dropped, and a path that ends at
    // the prefix gives "".
    auto rest = path.substr(prefix.size());
    return rest.substr(0, rest.find('/'));
}

}  // namespace

std::string escapeHtml(const std::string& text) {
    // Quotes are escaped along with "&", "<" and ">", which is what makes the result fit inside
    // the quoted attributes used above.
    GCharPtr escaped(g_markup_escape_text(text.c_str(), gssize(text.size())));
    return escaped.get();
}

Reply Site::answer(const RecordedRequest& request) {
    const auto& path = request.path;
    // Looked up on each request and before all else, so creating or removing the file switches the
    // site off or on while it runs, sign-in links included.
    if (!downWhile_.empty() && g_file_test(downWhile_.c_str(), G_FILE_TEST_EXISTS))
        return Reply::text(503, "Service Unavailable");
    if (request.method != "GET") return Reply::text(405, "");
    // Must come before the plain "/" redirect, which would drop the key. A sign-in that leads to
    // "/" comes back without the key and moves on to "/nodes/".
    if (path == "/" && request.query && request.queryParam("qel_app_login")) return signInOnce(request);
    if (path == "/") return Reply::redirect("/nodes/");
    // Like WordPress, a known page asked for without its final "/" moves there.
    if (path.back() != '/' && path.find('.') == std::string::npos) return Reply::redirect(path + "/", 301);

    const auto session = cookie(request, kSessionCookie);
    // Handled before the account lookup, so that it also works, and clears the cookie, when the
    // session is no longer known.
    if (path == "/my-account/customer-logout/") {
        world_.endSession(session);
        return Reply::html(200, page("Signed out", "<h2>You are signed out</h2>", false, false))
            .with("Set-Cookie", std::string(kSessionCookie) + "=; Path=/; Max-Age=0");
    }
    Account* account = world_.bySession(session);
    // Signed-out visitors get this page with status 200 for whatever address they asked for, so
    // the 404 at the end is seen only when signed in.
    if (!account) return Reply::html(200, signedOutPage());
    // Done before a page is built, as bearer does for the API, so that both show the account after
    // the same step.
    world_.settle(*account);

    if (path == "/checkout/") return checkout(*account, request);
    if (path == "/trial/start/") return startTrial(*account, request);
    if (path == "/nodes/") return Reply::html(200, page("Nodes", nodesContent(world_, *account), true, false));
    if (path == "/product/trial/")
        return Reply::html(200, page("Free trial", trialContent(world_, *account), true, false));
    if (startsWith(path, "/renew/"))
        return Reply::html(200, page("Renew", renewContent(*account, segmentAfter(path, "/renew/")), true, false));
    if (startsWith(path, "/my-account/")) return Reply::html(200, accountPage(path, *account));
    return Reply::html(404, page("Not found", "<h2>Page not found</h2>", true, false));
}

// The known pages are tested first, and what is left under "/my-account/" falls through to the
// greeting, unknown addresses included. There is no 404 on this branch.
std::string Site::accountPage(const std::string& path, const Account& account) const {
    if (path == "/my-account/orders/") return page("Orders", ordersContent(account), true, true);
    if (startsWith(path, "/my-account/view-order/"))
        return page("Order", orderContent(account, segmentAfter(path, "/my-account/view-order/")), true, true);
    if (path == "/my-account/edit-account/") return page("Account details", editAccountContent(account), true, true);
    if (path == "/my-account/downloads/")
        return page("Downloads", "<h2>Downloads</h2><p>Your profiles are in the app.</p>", true, true);
    return page("My account",
                "<h2>Hello " + escapeHtml(account.user) + "</h2><p>You have " + std::to_string(account.nodes.size()) +
                    " nodes and " + std::to_string(account.orders.size()) + " orders.</p>",
                true, true);
}

Reply Site::signInOnce(const RecordedRequest& request) {
    auto to = request.queryParam("redirect_to").value_or("/");
    // Only pages of this site: no "//host" and no other scheme.
    if (!startsWith(to, "/") || startsWith(to, "//")) to = "/";
    auto session = world_.sessionForKey(request.queryParam("qel_app_login").value_or(""));
    // A used or unknown key leads to the page signed out.
    if (!session) return Reply::redirect(to);
    // HttpOnly keeps the cookie from page scripts, and Path=/ makes the browser send it for the
    // whole site, not just for the address that set it.
    return Reply::redirect(to).with("Set-Cookie", std::string(kSessionCookie) + "=" + *session + "; Path=/; HttpOnly");
}

// The lookup gets the account as well as the id, since renewals belong to an account's own nodes.
// Order 12 sends the browser to "/pay/12/" under payBase_, where the HTTPS server of DemoService
// reads the number back out of the path.
Reply Site::checkout(Account& account, const RecordedRequest& request) {
    auto product = world_.product(account, request.queryParam("product").value_or(""));
    if (!product) return Reply::html(404, page("Checkout", "<h2>No such product</h2>", true, false));
    const auto& order = world_.order(account, *product);
    return Reply::redirect(payBase_ + "/pay/" + std::to_string(order.id) + "/");
}

Reply Site::startTrial(Account& account, const RecordedRequest& request) {
    // An empty place means that no trial was started. The page covers both reasons in one text and
    // has status 200 either way.
    auto place = world_.startTrial(account, request.queryParam("server").value_or(""));
    auto content = place.empty() ? "<h2>No trial started</h2><p>This location is not available, or you have "
                                   "already used your free trial.</p>"
                                 : "<h2>Your free trial is ready</h2><p>Your node in " + escapeHtml(place) +
                                       " is in the app's Home tab.</p>";
    return Reply::html(200, page("Free trial", content, true, false));
}

// Static and without a session, because another server with its own address shows it. It only
// reads the order, so opening or reloading the page does not pay anything.
std::string Site::cardPage(const Order& order) {
    const auto id = std::to_string(order.id);
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Card payment</title><style>"
           "body{font:16px/1.5 system-ui,sans-serif;background:#F4F4F5;color:#111;display:flex;justify-content:center;"
           "padding-top:80px}main{background:#fff;border-radius:12px;padding:32px;max-width:420px}</style></head>"
           "<body><main><h1>Demo card payment</h1><p>Order #" +
           id + ": " + escapeHtml(order.product.title) + ", " + order.total() +
           ".</p><p>Nothing is charged: the demo service marks this order paid a few seconds after it was made. "
           "You can close this tab and go back to the TAVRIO app.</p></main></body></html>";
}

}  // namespace qel::demo
