#include "fake_site.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace qel::test {

namespace {

// Looks for the cookie's name followed by "=" anywhere in the Cookie header. The value is not
// compared, so "wordpress_logged_in_test=x" counts as signed in too.
bool hasSession(const RecordedRequest& request) {
    auto cookie = request.header("Cookie");
    return cookie && cookie->find(std::string(FakeSite::sessionCookie) + "=") != std::string::npos;
}

// rfind with position 0 can match at the very start and nowhere else, so a long text is not
// searched through.
bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// No reserved characters are let through, so "/my-account/orders/" becomes
// "%2Fmy-account%2Forders%2F". A "&" or "#" in the path would otherwise cut redirect_to short in
// the signed link.
std::string escaped(const std::string& text) {
    char* e = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string out = e;
    g_free(e);
    return out;
}

// The order link leads to a page answerPage builds itself. The Pay address has no built-in page
// and gets the 404 page unless a test adds one with page().
const char* ordersContent = R"(<h2>Orders</h2>
<table class="woocommerce-orders-table"><tr><th>Order</th><th>Status</th></tr>
<tr><td><a id="order-812" href="/my-account/view-order/812/">#812</a></td><td>Pending payment</td></tr></table>
<p><a id="pay-812" href="/checkout/order-pay/812/">Pay</a></p>)";

// The raw string needs its "html" delimiter because the text contains a parenthesis followed by a
// quote, in "JavaScript:void(0)", which would end a plain R"( literal. Links whose onclick returns
// false cancel the browser's own navigation. The line break inside the button's label is part of
// its text, so code that compares the label has to normalise whitespace.
const char* linksContent = R"html(<h2>Pay with a wallet</h2>
<p><a id="mail" href="mailto:help@example.com?subject=Order%20812">Mail us</a></p>
<p><a id="messenger" href="tg://resolve?domain=tavrio">Telegram</a></p>
<p><a id="wallet" href="https://127.0.0.3/send?asset=USDT&amp;amount=5">Open Trust Wallet</a></p>
<p><a id="wallet-other" href="https://127.0.0.4/dapp/pay">Open MetaMask</a></p>
<p><a id="share" href="smb://127.0.0.2/share">Shared folder</a> <a id="local" href="file:///etc/hostname">Local file</a></p>
<p><a id="scripted" href="JavaScript:void(0)" onclick="return false">Script link</a></p>
<p><a id="web" href="/nodes/" onclick="return false">Nodes (plain web link)</a></p>
<p><a id="web-absolute" href="https://127.0.0.1:9/nodes/" onclick="return false">Nodes elsewhere</a></p>
<p><a id="content-logout" href="/my-account/customer-logout/?_wpnonce=abc">Leave</a></p>
<p><button id="signout-button" type="button"> Sign
 Out </button></p>)html";

// The form cancels its own submit, so pressing Enter in the name field neither reloads the page
// nor loses what was typed.
const char* accountContent = R"(<h2>Account details</h2>
<form onsubmit="return false"><label>Name <input id="name" value="Ann"></label>
<textarea id="note"></textarea></form>)";

}  // namespace

// The handlers capture this and stay on the service, so the service must not answer requests after
// the site is gone.
FakeSite::FakeSite(FakeService& service) : service_(service) {
    service_.on("POST", "/wp-json/qel/v1/web-link", [this](const RecordedRequest& request) {
        // With exceptions turned off, a malformed body parses to a discarded value, which is not
        // an object, and the path falls back to "/".
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        std::string path = body.is_object() && body.contains("path") && body["path"].is_string()
                               ? body["path"].get<std::string>()
                               : "/";
        // The number after "once-" is the count of recorded link requests, so links differ only
        // while the service keeps its requests.
        nlohmann::json reply = {{"url", service_.url("/?qel_app_login=once-" + std::to_string(linkPaths().size()) +
                                                     "&redirect_to=" + escaped(path))}};
        // The delay is read per request, so setLinkDelay also affects links asked for after
        // construction.
        return Reply::json(200, reply.dump()).after(linkDelayMs_);
    });
    service_.setFallback([this](const RecordedRequest& request) { return answerPage(request); });
    startForeign();
}

// The server's handler holds a bare pointer to this object, so the server is disconnected before
// the members go away.
FakeSite::~FakeSite() {
    if (foreign_) soup_server_disconnect(SOUP_SERVER(foreign_.get()));
}

// Port 0 lets the system pick a free port, which is read back from the server's own URI once it
// listens. A failure to listen is thrown as std::runtime_error, which makes the constructor fail.
void FakeSite::startForeign() {
    foreign_ = adopt(G_OBJECT(soup_server_new(nullptr, nullptr)));
    // A null path registers the handler for all paths. The link endpoint is not scripted here, so
    // a POST to it on this host gets answerPage's 404.
    soup_server_add_handler(
        SOUP_SERVER(foreign_.get()), nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
            auto request = RecordedRequest::of(msg, path);
            auto reply = static_cast<FakeSite*>(self)->answerPage(request);
            reply.sendTo(msg);
        },
        this, nullptr);
    auto address = adopt(g_inet_socket_address_new_from_string("127.0.0.2", 0));
    GError* error = nullptr;
    if (!soup_server_listen(SOUP_SERVER(foreign_.get()), address.get(), SoupServerListenOptions(0), &error)) {
        std::string message = error ? error->message : "cannot listen";
        if (error) g_error_free(error);
        throw std::runtime_error("FakeSite on 127.0.0.2: " + message);
    }
    // The list and its URIs belong to the caller, hence the full free after the port is copied
    // out.
    GSList* uris = soup_server_get_uris(SOUP_SERVER(foreign_.get()));
    if (uris) foreignPort_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

// Entries are searched in the order they were added, so the first document for a path wins and a
// later one for the same path is not reached.
void FakeSite::page(const std::string& path, std::string html) { pages_.emplace_back(path, std::move(html)); }

// A body without a usable path yields "" rather than being skipped, which keeps one entry per
// request. The endpoint itself answers such a request as if "/" had been asked for.
std::vector<std::string> FakeSite::linkPaths() const {
    std::vector<std::string> paths;
    for (const auto& r : service_.requests("POST", "/wp-json/qel/v1/web-link")) {
        auto body = nlohmann::json::parse(r.body, nullptr, false);
        paths.push_back(body.is_object() && body.contains("path") && body["path"].is_string()
                            ? body["path"].get<std::string>()
                            : "");
    }
    return paths;
}

// Redirect steps count as well: following a signed link to "/my-account/orders/" adds "/" and then
// "/my-account/orders/". The favicon is left out because browsers ask for it on their own.
std::vector<std::string> FakeSite::pageRequests() const {
    std::vector<std::string> paths;
    for (const auto& r : service_.requests())
        if (r.method == "GET" && !startsWith(r.path, "/wp-json/") && r.path != "/favicon.ico") paths.push_back(r.path);
    return paths;
}

// The path must start with "/", since it is appended right after the port. The scheme is http even
// when the service itself uses TLS.
std::string FakeSite::foreignUrl(const std::string& path) const {
    return "http://127.0.0.2:" + std::to_string(foreignPort_) + path;
}

// Title and content go in as raw HTML, so the caller escapes them where needed. Some links share a
// destination but differ in case, final slash, query or fragment, as
// "/My-Account/Orders?tab=1#list" and "/my-account/orders/" do.
std::string FakeSite::sitePage(const std::string& title, const std::string& content, bool signedIn) {
    return R"(<!doctype html><html><head><meta charset="utf-8"><title>)" + title + R"(</title>
<style>body{font-family:sans-serif;background:#fff;color:#111;margin:0;padding-top:40px}
header{background:#222;color:#fff;padding:10px}.woocommerce-MyAccount-navigation{float:left;width:30%}
.woocommerce-MyAccount-content{float:right;width:65%}</style></head>
<body class=")" +
           (signedIn ? "logged-in woocommerce-account" : "woocommerce-account") +
           R"(">
<header id="masthead" class="site-header"><a href="/">TAVRIO</a> shop header</header>
<div id="wpadminbar">Admin bar</div>
<div class="box-image">Banner</div>
<div id="content" class="site-content"><main id="main">
<nav class="woocommerce-MyAccount-navigation"><ul>
<li id="nav-dashboard" class="woocommerce-MyAccount-navigation-link woocommerce-MyAccount-navigation-link--dashboard"><a href="/my-account/">Dashboard</a></li>
<li id="nav-orders" class="woocommerce-MyAccount-navigation-link woocommerce-MyAccount-navigation-link--orders"><a href="/my-account/orders/">Orders</a></li>
<li id="nav-downloads" class="woocommerce-MyAccount-navigation-link woocommerce-MyAccount-navigation-link--downloads"><a href="/my-account/downloads/">Downloads</a></li>
<li id="nav-edit" class="woocommerce-MyAccount-navigation-link woocommerce-MyAccount-navigation-link--edit-account"><a href="/my-account/edit-account/">Account details</a></li>
<li id="nav-logout" class="woocommerce-MyAccount-navigation-link woocommerce-MyAccount-navigation-link--customer-logout"><a href="/my-account/customer-logout/?_wpnonce=abc">Log out</a></li>
</ul></nav>
<div class="um-account-side"><a id="side-orders" href="/My-Account/Orders?tab=1#list">My orders</a> <a id="side-profile" href="/my-account/edit-account/">Profile</a></div>
<ul id="plain-list"><li id="plain-downloads"><a href="/my-account/downloads">Files</a></li><li id="plain-nodes"><a href="/nodes/">Nodes</a></li></ul>
<div class="woocommerce-MyAccount-content">)" +
           content + R"(
<p><a id="content-orders" href="/my-account/orders/">See all your orders</a></p>
</div></main></div></body></html>)";
}

// The order of the checks matters: the sign-in address comes first, then the test's own pages,
// then the built-in ones, so page() can replace a built-in page but not the sign-in step.
Reply FakeSite::answerPage(const RecordedRequest& request) const {
    if (request.method != "GET") return Reply::text(404, "");
    const auto& path = request.path;
    bool signedIn = hasSession(request);
    // The one-time sign-in address: sets the session, then shows the page.
    if (path == "/" && request.queryParam("qel_app_login")) {
        // The parameter arrives decoded and is used as the Location as it stands, so a path keeps
        // the visitor on the host that was asked. Without redirect_to the target is "/", which is
        // the 404 page unless a test added one.
        auto to = request.queryParam("redirect_to").value_or("/");
        auto reply = Reply::redirect(to);
        if (signInWorks_) reply.headers.emplace_back("Set-Cookie", std::string(sessionCookie) + "=user1; Path=/");
        return reply;
    }
    // These documents are sent unchanged, whether or not the visitor has a session.
    for (const auto& [p, html] : pages_)
        if (p == path) return Reply::html(200, html);
    // Like WordPress, a known page asked for without its final "/" moves there.
    for (const char* known : {"/my-account/orders", "/my-account/edit-account", "/nodes", "/links"})
        if (path == known) return Reply::redirect(path + "/", 301);
    if (path == "/my-account/orders/") return Reply::html(200, sitePage("Orders", ordersContent, signedIn));
    // The prefix is 23 characters long and startsWith has checked it, so substr cannot throw.
    // "/my-account/view-order/812/" gives the heading "Order 812/", final slash included.
    if (startsWith(path, "/my-account/view-order/"))
        return Reply::html(200, sitePage("Order", "<h2>Order " + path.substr(23) + "</h2>", signedIn));
    if (path == "/my-account/edit-account/") return Reply::html(200, sitePage("Account", accountContent, signedIn));
    if (path == "/nodes/") return Reply::html(200, sitePage("Nodes", "<h2>Nodes</h2><p>Order a node.</p>", signedIn));
    if (path == "/links/") return Reply::html(200, sitePage("Links", linksContent, signedIn));
    if (path == "/download.bin")
        return Reply{.status = 200, .body = "0123456789", .contentType = "application/octet-stream", .headers = {}}
            .with("Content-Disposition", "attachment; filename=\"download.bin\"");
    // Just this answer looks signed out. No cookie is cleared, so a later request that still
    // carries the session shows the visitor signed in again.
    if (path == "/my-account/customer-logout/")
        return Reply::html(200, sitePage("Signed out", "<p>You are signed out.</p>", false));
    // Available on both hosts; the cookie it sets belongs to whichever host served it.
    if (path == "/foreign/")
        return Reply::html(200, sitePage("Elsewhere", "<p>Another site.</p>", false))
            .with("Set-Cookie", "foreign_pref=dark; Path=/");
    return Reply::html(404, sitePage("Not found", "<p>No such page.</p>", signedIn));
}

}  // namespace qel::test
