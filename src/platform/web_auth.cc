/*
 * Runs a browser sign-in as one coroutine: it checks the request, closes the listener of an
 * earlier sign-in, listens on the callback port, opens the start page and waits for the return or
 * the time limit. Calls share two process-wide slots, the registered desktop side and a weak
 * reference to the newest listener. On success the listener moves into the WebAuthReturn, which
 * keeps the browser's request open for the caller's page; a failed start of the browser or a
 * failed wait closes it before the error leaves.
 */
#include "platform/web_auth.h"

#include <glib.h>

#include <memory>

#include "core/async.h"
#include "core/gobject_ptr.h"
#include "platform/web_auth_listener.h"

namespace qel {

namespace {

// Not owned: whoever registers a desktop side has to unregister it with nullptr before destroying
// it.
WebAuthDesktop*& registered() {
    static WebAuthDesktop* desktop = nullptr;
    return desktop;
}

// The listener of the sign-in under way, closed when a newer one starts.
std::weak_ptr<WebAuthListener>& activeListener() {
    static std::weak_ptr<WebAuthListener> listener;
    return listener;
}

// The port of "http://127.0.0.1:PORT": the only callback address served.
std::uint16_t callbackPort(const std::string& callbackUrl) {
    GUriPtr uri(g_uri_parse(callbackUrl.c_str(), G_URI_FLAGS_NONE, nullptr));
    bool served = uri && g_strcmp0(g_uri_get_scheme(uri.get()), "http") == 0 &&
                  g_strcmp0(g_uri_get_host(uri.get()), "127.0.0.1") == 0 && g_uri_get_port(uri.get()) > 0 &&
                  *g_uri_get_path(uri.get()) == '\0' && !g_uri_get_query(uri.get());
    if (!served) throw std::invalid_argument("Not a loopback callback address: " + callbackUrl);
    return std::uint16_t(g_uri_get_port(uri.get()));
}

Task<std::string> awaited(Future<std::string> result) { co_return co_await result; }

}  // namespace

std::string_view webAuthCode(WebAuthFailure failure) {
    switch (failure) {
        case WebAuthFailure::Canceled:
            return "CANCELED";
        case WebAuthFailure::ListenFailed:
            return "LISTEN_FAILED";
        case WebAuthFailure::BrowserFailed:
            return "BROWSER_FAILED";
        case WebAuthFailure::NoDesktop:
            return "NO_DESKTOP";
    }
    return "";
}

void WebAuth::registerDesktop(WebAuthDesktop* desktop) { registered() = desktop; }

WebAuthReturn::WebAuthReturn(std::string url, std::shared_ptr<WebAuthListener> listener)
    : url_(std::move(url)), listener_(std::move(listener)) {}

// The listener closes when it goes, unless its page is still on the way out.
WebAuthReturn::~WebAuthReturn() = default;

void WebAuthReturn::respond(const std::string& page) {
    if (!listener_) return;
    listener_->respond(page);
    if (WebAuthDesktop* desktop = registered()) desktop->bringToFront();
}

Task<WebAuthReturn> WebAuth::authenticate(WebAuthRequest request) {
    if (!registered())
        throw WebAuthError(WebAuthFailure::NoDesktop, "Signing in through the browser is not available here");
    std::uint16_t port = callbackPort(request.callbackUrl);
    // Has to come before the new listener, which may need the same port; the earlier sign-in's
    // wait then fails as Canceled.
    if (auto earlier = activeListener().lock()) earlier->close();
    if (request.cancel && request.cancel->cancelled())
        throw WebAuthError(WebAuthFailure::Canceled, "The sign-in was canceled");
    auto listener = std::make_shared<WebAuthListener>(port);
    activeListener() = listener;
    // The caller going away closes the listener at once, wherever the wait is.
    std::optional<CancelHook> hook;
    if (request.cancel)
        hook.emplace(*request.cancel, [weak = std::weak_ptr<WebAuthListener>(listener)] {
            if (auto l = weak.lock()) l->close();
        });

    bool opened = false;
    std::string why;
    try {
        // False and an exception both end as BrowserFailed; the exception's text is kept for the
        // message.
        opened = co_await registered()->openInBrowser(request.startUrl);
    } catch (const std::exception& e) {
        why = std::string(": ") + e.what();
    }
    if (!opened) {
        listener->close();
        throw WebAuthError(WebAuthFailure::BrowserFailed, "The web browser could not be started" + why);
    }

    bool timedOut = false;
    std::string url;
    try {
        url = co_await withTimeout(request.timeLimitMs, awaited(listener->callback()));
    } catch (const TimeoutError&) {
        timedOut = true;
    } catch (...) {
        // A close by the cancel hook or by a newer sign-in arrives here as Canceled and goes on to
        // the caller unchanged.
        listener->close();
        throw;
    }
    if (timedOut) {
        listener->close();
        throw WebAuthError(WebAuthFailure::Canceled, "Nothing came back from the browser in time");
    }
    // From here the return owns the listener, so dropping it unanswered closes the port.
    co_return WebAuthReturn(std::move(url), std::move(listener));
}

}  // namespace qel
