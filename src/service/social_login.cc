// Social sign-in: the provider list, and the sign-in in the system browser
// that comes back to the loopback listener with a one-time code, which the
// service trades for the usual token.

#include <glib.h>

#include "core/diagnostics.h"
#include "core/gobject_ptr.h"
#include "core/settings.h"
#include "core/url_query.h"
#include "platform/web_auth.h"
#include "service/api.h"
#include "service/json_reading.h"

namespace qel {

namespace {

constexpr std::int64_t kProviderListLimitMs = 10'000;
constexpr std::int64_t kBrowserLimitMs = 300'000;

// The page the browser shows once the sign-in ended, in the app's colours.
std::string browserPage(const std::string& headline, const std::string& hint) {
    return R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>TAVRIO</title>
<style>
html, body { height: 100%; margin: 0; }
body { display: flex; align-items: center; justify-content: center; text-align: center;
       background: #06030A; color: #00F0FF; font: 18px system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
.hint { color: #A1A1AA; font-size: 15px; }
</style>
</head>
<body>
<p>)" + headline +
           R"(<br><span class="hint">)" + hint + R"(</span></p>
</body>
</html>
)";
}

const std::string& signedInPage() {
    static const std::string page =
        browserPage("You are signed in.", "You can close this tab and go back to the TAVRIO app.");
    return page;
}

const std::string& notSignedInPage() {
    static const std::string page = browserPage("Sign-in did not finish.", "Go back to the TAVRIO app to see why.");
    return page;
}

// The cancel handle of the social sign-in under way.
std::optional<Cancellable>& pendingSignIn() {
    static std::optional<Cancellable> pending;
    return pending;
}

// The provider's start address with the return address as "app_return".
std::string startUrl(const std::string& start, const std::string& returnAddress) {
    GCharPtr encoded(g_uri_escape_string(returnAddress.c_str(), nullptr, FALSE));
    return start + (start.find('?') == std::string::npos ? "?" : "&") + "app_return=" + encoded.get();
}

// The query of the URL the browser came back with.
std::map<std::string, std::string> callbackParams(const std::string& url) {
    GUriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    const char* query = uri ? g_uri_get_query(uri.get()) : nullptr;
    return queryParams(query ? query : "");
}

// The provider's words reach a label: bytes that are not UTF-8 are replaced.
std::string shownText(const std::string& text) {
    GCharPtr valid(g_utf8_make_valid(text.c_str(), gssize(text.size())));
    return valid.get();
}

}  // namespace

Task<std::vector<SocialProvider>> Api::socialProviders() {
    std::vector<SocialProvider> offered;
    try {
        auto reply = co_await request("GET", "/wp-json/tavrio-social/v1/app/providers", std::nullopt, false,
                                      kProviderListLimitMs);
        auto body = reply.status == 200 ? parseJson(reply.text()) : std::nullopt;
        const Json* list = body && body->is_object() ? reading::member(*body, "providers") : nullptr;
        if (list && list->is_array()) {
            for (const Json& element : *list) {
                if (!element.is_object()) continue;
                auto provider = SocialProvider::fromJson(element);
                if (provider.offered()) offered.push_back(std::move(provider));
            }
        }
    } catch (const std::exception&) {
        swallowed(G_LOG_DOMAIN, "Reading the sign-in providers");
        offered.clear();
    }
    co_return offered;
}

void Api::cancelSocialLogin() {
    if (auto& pending = pendingSignIn()) pending->cancel();
    pendingSignIn().reset();
}

Task<bool> Api::socialLogin(SocialProvider provider, Cancellable cancel) {
    pendingSignIn() = cancel;
    const std::string callback = "http://127.0.0.1:" + std::to_string(Settings::get().socialLoopbackPort);
    WebAuthRequest signIn{startUrl(provider.start, callback + "/"), callback, kBrowserLimitMs, cancel};
    std::optional<WebAuthReturn> back;
    try {
        auto waiting = WebAuth::authenticate(std::move(signIn));
        auto returned = co_await std::move(waiting);
        back.emplace(std::move(returned));
    } catch (const WebAuthError& e) {
        if (e.failure != WebAuthFailure::Canceled) throw;
    }
    if (!back) co_return false;

    // The browser waits for the page until the code is traded (or not).
    bool signedIn = false;
    try {
        auto exchange = exchangeReturn(back->url(), cancel);
        signedIn = co_await std::move(exchange);
    } catch (...) {
        back->respond(notSignedInPage());
        throw;
    }
    back->respond(signedIn ? signedInPage() : notSignedInPage());
    co_return signedIn;
}

Task<bool> Api::exchangeReturn(std::string returned, Cancellable cancel) {
    auto params = callbackParams(returned);
    if (auto error = params.find("error"); error != params.end() && !error->second.empty())
        throw ApiException(shownText(error->second));
    std::string code = params["code"];
    if (code.empty()) throw ApiException("Sign-in did not finish. Please try again.");
    if (cancel.cancelled()) co_return false;

    OrderedJson body = {{"code", std::move(code)}};
    auto reply = co_await request("POST", "/wp-json/tavrio-social/v1/app/exchange", std::move(body), false);
    auto storing = storeIssuedToken(std::move(reply), "Sign-in failed. Please try again.", std::move(cancel));
    co_return co_await std::move(storing);
}

}  // namespace qel
