/*
 * Talks to the service's JSON endpoints and turns replies into records or exceptions. An operation
 * builds its body and goes through request(), which checks the base URL and adds the stored token
 * where asked. The operation then judges status and body itself or through jsonObject(). Sign-ins
 * end in storeToken() and logout() removes the same key; since an authorized request reads the
 * token afresh, either one counts from the next request on.
 */
#include "service/api.h"

#include <glib.h>

#include "core/gobject_ptr.h"
#include "core/settings.h"
#include "core/text.h"
#include "service/geo_info.h"
#include "service/json_reading.h"
#include "service/secure_store.h"

namespace qel {

namespace {

constexpr const char* kTokenKey = "token";
// Where the service's JSON endpoints live under the base URL.
constexpr const char* kApiPath = "/wp-json/qel/v1";
constexpr const char* kSessionExpired = "Session expired";

// A token with control characters cannot go into a header (and libsoup would
// print it in its warning).
bool usableInHeader(const std::string& token) {
    // The type matters: as signed char, bytes from 0x80 up would be negative, fall below 0x20 and
    // be refused.
    for (unsigned char c : token)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

bool isLoopbackHost(const std::string& host) { return host == "127.0.0.1" || host == "::1" || host == "localhost"; }

// The reply body as JSON, or none when it is not JSON.
std::optional<Json> bodyJson(const HttpReply& reply) { return parseJson(reply.text()); }

// The text form of the "error" member of an object body, when there is one.
std::optional<std::string> errorMember(const std::optional<Json>& body) {
    if (!body || !body->is_object()) return std::nullopt;
    const Json* error = reading::member(*body, "error");
    if (!error) return std::nullopt;
    return textForm(*error);
}

bool refused(const HttpReply& reply) { return reply.status == 401 || reply.status == 403; }

std::string endpoint(const char* name) { return std::string(kApiPath) + name; }

}  // namespace

std::string Api::checkServiceUrl() {
    const std::string& url = Settings::get().serviceBaseUrl;
    GUriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
    // The host string belongs to uri, so uri must outlive its uses here. A failed parse and a URL
    // without a host, such as "mailto:x", both end in the first error.
    const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
    if (!host || !*host)
        throw ServiceUrlError("The service address \"" + url + "\" is not a web address such as https://example.com.");
    std::string scheme = g_uri_get_scheme(uri.get());
    bool https = g_ascii_strcasecmp(scheme.c_str(), "https") == 0;
    bool http = g_ascii_strcasecmp(scheme.c_str(), "http") == 0;
    if (!https && !(http && isLoopbackHost(host)))
        throw ServiceUrlError("The service address \"" + url +
                              "\" is refused: the sign-in token is only sent over https:// "
                              "(http:// is allowed only for 127.0.0.1, ::1 and localhost).");
    std::string base = url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

Task<std::optional<std::string>> Api::token() { return SecureStore::instance().read(kTokenKey); }

Task<void> Api::storeToken(std::string token) {
    if (!usableInHeader(token)) throw ReplyFormatError("The service sent a token that cannot be used");
    co_await SecureStore::instance().write(kTokenKey, std::move(token));
}

// Gives back the reply whatever its status; judging it is the caller's part. The parameters are
// values so that the coroutine still owns them after a suspension, when a caller's temporaries
// could be gone.
Task<HttpReply> Api::request(std::string method, std::string path, std::optional<OrderedJson> body, bool authorized,
                             std::int64_t timeoutMs) {
    HttpRequest request;
    request.method = std::move(method);
    // Checked before the token is read, so a refused base URL throws without touching the store or
    // the network.
    request.url = checkServiceUrl() + path;
    request.timeoutMs = timeoutMs;
    if (authorized) {
        auto stored = co_await token();
        if (!stored) throw ApiException("Not signed in", true);
        // Such a token was never issued by the service: sign in again.
        if (!usableInHeader(*stored)) throw ApiException(kSessionExpired, true);
        request.headers.emplace_back("Authorization", "Bearer " + *stored);
    }
    if (body) {
        // With replace, bytes that are not valid UTF-8 become U+FFFD, where the default handler
        // would throw.
        request.body = body->dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
        request.contentType = "application/json";
    }
    co_return co_await httpSend(std::move(request));
}

Json Api::jsonObject(const HttpReply& reply, const std::string& fallback) {
    // The status tests come before the parse, so a 401 with an HTML page still counts as an
    // expired session. A 200 whose body is not an object reaches the last throw, with fallback as
    // its message because there is no member to read.
    if (refused(reply)) throw ApiException(kSessionExpired, true);
    if (reply.status == 404) throw ApiException(fallback, false, true);
    auto body = bodyJson(reply);
    if (reply.status == 200 && body && body->is_object()) return std::move(*body);
    throw ApiException(errorMember(body).value_or(fallback));
}

Task<void> Api::login(std::string username, std::string password) {
    OrderedJson body = {{"username", trimText(username)}, {"password", std::move(password)}};
    auto reply = co_await request("POST", endpoint("/login"), std::move(body), false);
    // A 401 here means wrong credentials, not an expired session, so jsonObject() is not used and
    // unauthorized stays false.
    if (reply.status != 200) throw ApiException("Login failed. Check your username and password.");
    auto json = bodyJson(reply);
    if (!json || !json->is_object()) throw ReplyFormatError("The sign-in reply is not a JSON object");
    auto it = json->find("token");
    // Thrown before the cancel below, so a reply without a token string leaves a pending social
    // sign-in running.
    if (it == json->end() || !it->is_string()) throw ReplyFormatError("The sign-in reply holds no token");
    // Its token is the one that stays: a social sign-in may not replace it.
    cancelSocialLogin();
    co_await storeToken(it->get<std::string>());
}

Task<bool> Api::registerAccount(std::string username, std::string email, std::string password, Cancellable cancel) {
    OrderedJson body = {
        {"username", std::move(username)}, {"email", std::move(email)}, {"password", std::move(password)}};
    auto reply = co_await request("POST", endpoint("/register"), std::move(body), false);
    auto storing = storeIssuedToken(std::move(reply), "Could not create account.", std::move(cancel));
    co_return co_await std::move(storing);
}

Task<bool> Api::storeIssuedToken(HttpReply reply, std::string fallback, Cancellable cancel) {
    auto json = bodyJson(reply);
    if (reply.status == 200 && json && json->is_object()) {
        if (const Json* token = reading::member(*json, "token")) {
            if (!token->is_string()) throw ReplyFormatError("The service sent a token that is not a string");
            // Tested right before the write: a cancel during the request is caught here, while one
            // that fires once the write has begun no longer changes the result.
            if (cancel.cancelled()) co_return false;
            co_await storeToken(token->get<std::string>());
            co_return true;
        }
    }
    throw ApiException(errorMember(json).value_or(fallback));
}

Task<void> Api::logout() { co_await SecureStore::instance().remove(kTokenKey); }

void Api::refreshProfiles() { profilesChanged.set(profilesChanged.get() + 1); }

Task<std::vector<Profile>> Api::profiles() {
    auto reply = co_await request("GET", endpoint("/profiles"), std::nullopt, true);
    // The statuses are checked by hand because jsonObject() would reject a bare array, which
    // profileList() accepts.
    if (refused(reply)) throw ApiException(kSessionExpired, true);
    if (reply.status != 200) throw ApiException("Could not load profiles.");
    auto json = bodyJson(reply);
    if (!json) throw ReplyFormatError("The profiles reply is not JSON");
    co_return profileList(*json);
}

Task<std::string> Api::webLink(std::string path) {
    OrderedJson body = {{"path", std::move(path)}};
    auto reply = co_await request("POST", endpoint("/web-link"), std::move(body), true);
    if (refused(reply)) throw ApiException(kSessionExpired, true);
    auto json = bodyJson(reply);
    if (reply.status == 200 && json && json->is_object()) {
        if (auto url = reading::stringMember(*json, "url", "page link")) co_return *url;
    }
    throw ApiException(errorMember(json).value_or("Could not open page."));
}

Task<OrderStatus> Api::orderStatus(std::optional<std::int64_t> id) {
    std::string path = endpoint("/order-status");
    // Only a missing id leaves the query out; 42 gives "/order-status?id=42", and 0 is sent too.
    if (id) path += "?id=" + std::to_string(*id);
    auto reply = co_await request("GET", path, std::nullopt, true);
    co_return OrderStatus::fromJson(jsonObject(reply, "Could not check the order."));
}

Task<TrialOffer> Api::trialOffer() {
    auto reply = co_await request("GET", endpoint("/trial-locations"), std::nullopt, true);
    co_return TrialOffer::fromJson(jsonObject(reply, "Could not load the trial locations."));
}

Task<std::string> Api::startTrial(std::string locationId) {
    OrderedJson body = {{"server", std::move(locationId)}};
    auto reply = co_await request("POST", endpoint("/trial"), std::move(body), true);
    // When the service turns the trial down with, say, a 409 and an "error" member, that text is
    // the message; this wording covers replies without one, and a 404.
    auto json = jsonObject(reply, "Could not start your trial. Please try again.");
    co_return textForm(json, "location");
}

}  // namespace qel
