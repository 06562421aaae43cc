/*
 * Runs two local servers over one shared World, a plain HTTP one for the API and site and an HTTPS
 * one for pages outside them. The constructor registers a handler for each REST path; other
 * requests on the HTTP server go to answerOther, which tries the IP echo, geolocation and flags
 * and leaves the rest to Site. Handlers that need an account get it from bearer and then read or
 * change it through World, and Site holds a reference to that same World, so the API and the web
 * pages work on the same accounts. The HTTPS server has just a fallback, which plays the social
 * providers and the card payment page.
 */
#include "demo_service.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "core/gobject_ptr.h"

namespace qel::demo {

namespace {

using Json = nlohmann::ordered_json;
using test::RecordedRequest;
using test::Reply;

const char* const kApi = "/wp-json/qel/v1";
const char* const kSocial = "/wp-json/tavrio-social/v1/app";

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The body's member as text ("" when the body is no object or it is missing).
std::string member(const RecordedRequest& request, const char* name) {
    // With exceptions turned off, a body that is not JSON parses to a discarded value, which is no
    // object, so it ends in "" like a missing member. A member of another type, such as a number,
    // gives "" too.
    auto body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains(name) || !body[name].is_string()) return "";
    return body[name].get<std::string>();
}

Reply error(unsigned status, const std::string& message) {
    return Reply::json(status, Json{{"error", message}}.dump());
}

Json placeJson(const Place& place) {
    return {{"ip", place.ip}, {"country_code", place.countryCode}, {"country", place.country}, {"city", place.city}};
}

// The place's members are merged into the same flat object, not nested. "renew" is left out when
// the node has none, so a client has to treat it as optional.
Json nodeJson(const Node& node) {
    Json json = {
        {"id", node.id}, {"name", node.name}, {"status", node.status}, {"expiry", node.expiry}, {"trial", node.trial}};
    if (!node.renew.empty()) json["renew"] = node.renew;
    json["ovpn"] = node.ovpn;
    json.update(placeJson(node.place));
    return json;
}

std::string escapedQueryValue(const std::string& text) {
    // No reserved characters are exempted, so "/" is escaped as well: "/my-account/orders/"
    // becomes "%2Fmy-account%2Forders%2F". An "&" or "?" in the text therefore can't end the value
    // early.
    GCharPtr escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE));
    return escaped.get();
}

// The social sign-in's way back into the app: only the app's listener on
// this machine.
bool loopbackReturn(const std::string& url) {
    GUriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
    return uri && g_strcmp0(g_uri_get_scheme(uri.get()), "http") == 0 &&
           g_strcmp0(g_uri_get_host(uri.get()), "127.0.0.1") == 0;
}

// Returns null when the options bring their own profile, and the constructor then hands that text
// to World instead of the node's.
std::unique_ptr<test::OpenVpnNode> nodeUnless(const DemoService::Options& options) {
    if (!options.nodeProfile.empty()) return nullptr;
    return std::make_unique<test::OpenVpnNode>();
}

}  // namespace

// The members are built in the order the class declares them, and these initialisers rely on it:
// world_ needs the profile of a node that already exists, and site_ needs the port of outside_ and
// a reference to world_. Moving a declaration in the header could make one of them read a member
// that is not built yet.
DemoService::DemoService(Options options)
    : node_(nodeUnless(options)),
      service_(test::FakeService::Options{.tls = false, .keepRequests = false}),
      outside_(test::FakeService::Options{.tls = true, .keepRequests = false}),
      world_(node_ ? node_->clientProfile() : options.nodeProfile),
      site_(world_, "https://localhost:" + std::to_string(outside_.port())) {
    site_.downWhile(options.siteDownWhile);
    routeApi();
    routeSocial();
    routeOutside();
    service_.setFallback([this](const RecordedRequest& request) { return answerOther(request); });
}

// Does nothing when there is no node, so it can be called twice or with a profile from the
// options.
void DemoService::stopNode() { node_.reset(); }

std::vector<std::pair<std::string, std::string>> DemoService::environment() const {
    const auto base = service_.baseUrl();
    // The paths under base are the ones answerOther tests for, and "localhost" is the host of the
    // payment address given to site_, so a change on one side needs the other to follow.
    return {{"QEL_SERVICE_URL", base},
            {"QEL_IP_ECHO_URL", base + "/ip-echo"},
            {"QEL_GEOJS_URL", base + "/geo/geojs"},
            {"QEL_IPWHO_URL", base + "/geo/ipwho"},
            {"QEL_IPINFO_URL", base + "/geo/ipinfo"},
            {"QEL_IPAPI_URL", base + "/geo/ipapi"},
            {"QEL_COUNTRY_IS_URL", base + "/geo/country-is"},
            {"QEL_FLAG_URL", base + "/flags"},
            {"QEL_CARD_PAYMENT_DOMAIN", "localhost"}};
}

// Null means that the header is missing, is not of the "Bearer " form or holds an unknown token,
// and each caller turns that into a 401. The account is settled before it is returned, so handlers
// read its orders and nodes after that step.
Account* DemoService::bearer(const RecordedRequest& request) {
    auto header = request.header("Authorization").value_or("");
    if (!startsWith(header, "Bearer ")) return nullptr;
    Account* account = world_.byToken(header.substr(7));
    if (account) world_.settle(*account);
    return account;
}

void DemoService::routeApi() {
    const std::string api = kApi;
    service_.on("POST", api + "/login", [this](const RecordedRequest& r) {
        auto token = world_.signIn(member(r, "username"), member(r, "password"));
        if (!token) return error(403, "Unknown user name or wrong password.");
        return Reply::json(200, Json{{"token", *token}}.dump());
    });
    service_.on("POST", api + "/register", [this](const RecordedRequest& r) {
        auto created = world_.create(member(r, "username"), member(r, "email"), member(r, "password"));
        if (created.token.empty()) return error(400, created.error);
        return Reply::json(200, Json{{"token", created.token}}.dump());
    });
    service_.on("GET", api + "/profiles", [this](const RecordedRequest& r) {
        Account* account = bearer(r);
        if (!account) return error(401, "Please sign in.");
        Json profiles = Json::array();
        for (auto& node : account->nodes) profiles.push_back(nodeJson(node));
        return Reply::json(200, Json{{"profiles", profiles}}.dump());
    });
    service_.on("POST", api + "/web-link", [this](const RecordedRequest& r) {
        Account* account = bearer(r);
        if (!account) return error(401, "Please sign in.");
        auto path = member(r, "path");
        // The path must stay on this site: a browser reads "//host" as the address of another
        // host. The link built below leads to Site::signInOnce, which takes both query values
        // apart again.
        if (!startsWith(path, "/") || startsWith(path, "//")) return error(400, "Unknown page.");
        auto url =
            service_.url("/?qel_app_login=" + world_.linkKey(*account) + "&redirect_to=" + escapedQueryValue(path));
        return Reply::json(200, Json{{"url", url}}.dump());
    });
    service_.on("GET", api + "/order-status", [this](const RecordedRequest& r) {
        Account* account = bearer(r);
        if (!account) return error(401, "Please sign in.");
        auto id = r.queryParam("id");
        // The loop does not stop at a match, so the last one wins. With orders 101, 102 and 103
        // and no id, found ends on 103; an account without orders leaves it null and gives the
        // 404.
        const Order* found = nullptr;
        for (auto& order : account->orders)
            if (!id || std::to_string(order.id) == *id) found = &order;  // without an id: the newest
        if (!found) return error(404, "No such order.");
        Json json = {
            {"id", found->id}, {"number", std::to_string(found->id)}, {"paid", found->paid}, {"total", found->total()}};
        return Reply::json(200, json.dump());
    });
    service_.on("GET", api + "/trial-locations", [this](const RecordedRequest& r) {
        Account* account = bearer(r);
        if (!account) return error(401, "Please sign in.");
        Json locations = Json::array();
        for (auto& location : world_.trialLocations()) {
            Json json = {{"id", location.id}, {"name", location.name}};
            json.update(placeJson(location.place));
            locations.push_back(json);
        }
        Json offer = {{"locations", locations}, {"days", World::kTrialDays}, {"used", account->trialUsed}};
        return Reply::json(200, offer.dump());
    });
    service_.on("POST", api + "/trial", [this](const RecordedRequest& r) {
        Account* account = bearer(r);
        if (!account) return error(401, "Please sign in.");
        // Tested before startTrial so that a used trial gets its own message; an empty place from
        // startTrial then stands for the location being refused.
        if (account->trialUsed) return error(400, "You have already used your free trial.");
        auto place = world_.startTrial(*account, member(r, "server"));
        if (place.empty()) return error(400, "That location is not available right now.");
        return Reply::json(200, Json{{"location", place}}.dump());
    });
}

void DemoService::routeSocial() {
    const std::string social = kSocial;
    service_.on("GET", social + "/providers", [this](const RecordedRequest&) {
        Json providers = Json::array();
        // The start addresses point at the HTTPS server, where routeOutside answers them. It sends
        // the browser back with a code, and the exchange route below turns that code into a token.
        for (auto [id, label] : {std::pair{"google", "Google"}, std::pair{"apple", "Apple"}})
            providers.push_back(
                {{"id", id}, {"label", label}, {"start", outside_.url("/social/" + std::string(id) + "/start")}});
        return Reply::json(200, Json{{"providers", providers}}.dump());
    });
    service_.on("POST", social + "/exchange", [this](const RecordedRequest& r) {
        auto token = world_.tokenForCode(member(r, "code"));
        if (!token) return error(400, "This sign-in has expired. Please try again.");
        return Reply::json(200, Json{{"token", *token}}.dump());
    });
}

// The card payment provider and the social providers' pages, which the app
// opens in the system browser.
void DemoService::routeOutside() {
    outside_.setFallback([this](const RecordedRequest& r) {
        // Just the two ends of the path are tested, so the provider's name in the middle makes no
        // difference to the answer.
        if (startsWith(r.path, "/social/") && endsWith(r.path, "/start")) {
            // The provider "signs in" at once and hands the browser back to the app with a code.
            auto back = r.queryParam("app_return").value_or("");
            if (!loopbackReturn(back)) return Reply::html(400, "<p>This sign-in did not come from the app.</p>");
            // The code joins a query that may already be there: ".../back" gets "?code=",
            // ".../back?state=1" gets "&code=".
            return Reply::redirect(back + (back.find('?') == std::string::npos ? "?" : "&") +
                                   "code=" + world_.socialCode());
        }
        if (startsWith(r.path, "/pay/")) {
            // For "/pay/12/" the next slash is at 7, so two characters are taken, "12". Without a
            // final slash the length is huge and substr stops at the end of the path.
            auto id = r.path.substr(5, r.path.find('/', 5) - 5);
            if (const Order* order = world_.orderById(id)) return Reply::html(200, Site::cardPage(*order));
        }
        return Reply::html(404, "<p>Not found.</p>");
    });
}

// The order matters: Site comes last because it answers whatever it is given, with HTML pages or
// redirects. An unknown API path must get its JSON 404 before that. As Site does the 503 test
// itself, the API, echo, geolocation and flags keep working while the site is down.
Reply DemoService::answerOther(const RecordedRequest& r) {
    if (startsWith(r.path, "/wp-json/")) return Reply::json(404, R"({"code":"rest_no_route"})");
    if (r.path == "/ip-echo/") return Reply::json(200, Json{{"ip", r.remoteAddress}}.dump());
    if (startsWith(r.path, "/geo/")) {
        auto rest = r.path.substr(5);
        auto slash = rest.find('/');
        if (slash == std::string::npos) return Reply::json(404, "{}");
        return geolocation(rest.substr(0, slash), rest.substr(slash + 1));
    }
    if (startsWith(r.path, "/flags/w160/")) return flag(r.path.substr(12));
    return site_.answer(r);
}

Reply DemoService::geolocation(const std::string& service, const std::string& rest) const {
    std::string ip = rest;
    if (service == "geojs" && startsWith(ip, "v1/ip/geo/") && endsWith(ip, ".json")) ip = ip.substr(10, ip.size() - 15);
    if (service == "ipinfo" && endsWith(ip, "/json")) ip.resize(ip.size() - 5);
    if (service == "ipapi" && endsWith(ip, "/json/")) ip.resize(ip.size() - 6);
    if (!g_hostname_is_ip_address(ip.c_str())) return Reply::json(404, "{}");
    const Place place = world_.placeOf(ip);
    Json json = {{"ip", ip}};
    // The same place goes out under each service's own member names; "country" is the code for
    // ipinfo and country-is but the full name for geojs and ipwho.
    if (service == "geojs")
        json.update({{"country_code", place.countryCode}, {"country", place.country}, {"city", place.city}});
    else if (service == "ipwho")
        json.update(
            {{"success", true}, {"country_code", place.countryCode}, {"country", place.country}, {"city", place.city}});
    else if (service == "ipinfo")
        json.update({{"country", place.countryCode}, {"city", place.city}});
    else if (service == "ipapi")
        json.update({{"country_code", place.countryCode}, {"country_name", place.country}, {"city", place.city}});
    else if (service == "country-is")
        json["country"] = place.countryCode;
    else
        return Reply::json(404, "{}");
    return Reply::json(200, json.dump());
}

// The strict name test also keeps the file path inside the flags folder, since no slash or dot can
// stand before ".png". A well-formed name without a file gets the same 404.
Reply DemoService::flag(const std::string& file) const {
    // Two lower-case letters and ".png": the flags the app ships.
    if (file.size() != 6 || !g_ascii_islower(file[0]) || !g_ascii_islower(file[1]) || !endsWith(file, ".png"))
        return Reply::text(404, "");
    char* contents = nullptr;
    gsize length = 0;
    auto path = std::string(QEL_SOURCE_DIR) + "/assets/flags/" + file;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return Reply::text(404, "");
    // Takes over the buffer that g_file_get_contents allocated. The reply copies it by length,
    // because image data can contain zero bytes.
    GCharPtr owned(contents);
    return Reply{200, std::string(contents, length), "image/png"};
}

}  // namespace qel::demo
