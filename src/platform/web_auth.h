#pragma once
// Web authentication in the user's own browser: the start page opens in the
// system browser and the service sends the browser back to a listener on the
// loopback address, whose URL (with the service's answer in its query) is the
// result.
//
// The desktop side (opening the browser, raising the window) needs the
// toolkit, so the user-interface layer registers it at start; tests register
// a recorder.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/task.h"

namespace qel {

class WebAuthDesktop {
public:
    virtual ~WebAuthDesktop() = default;
    // Opens url in the user's default web browser, in its normal session.
    // False (or an exception) when no browser would take it.
    virtual Task<bool> openInBrowser(std::string url) = 0;
    // Brings the application's window to the front.
    virtual void bringToFront() = 0;
};

enum class WebAuthFailure {
    Canceled,       // nothing came back in time, the caller cancelled, or a newer sign-in took the listener
    ListenFailed,   // the loopback port could not be opened
    BrowserFailed,  // the browser could not be started
    NoDesktop,      // no desktop side is registered
};

// The error code of a failure, as callers outside name it ("CANCELED", ...).
std::string_view webAuthCode(WebAuthFailure failure);

class WebAuthError : public std::runtime_error {
public:
    WebAuthError(WebAuthFailure failure, const std::string& message) : std::runtime_error(message), failure(failure) {}
    WebAuthFailure failure;
};

struct WebAuthRequest {
    std::string startUrl;
    // "http://127.0.0.1:PORT": the address the browser comes back to.
    std::string callbackUrl;
    std::int64_t timeLimitMs = 0;
    // Cancelling it closes the listener: the wait ends as Canceled.
    std::optional<Cancellable> cancel;
};

class WebAuthListener;

// The browser's return: its URL, and its request held open until the caller
// knows how the sign-in ended and answers with a page.
class WebAuthReturn {
public:
    WebAuthReturn(std::string url, std::shared_ptr<WebAuthListener> listener);
    // Closes the listener; the request is dropped unless answered, and an
    // answered one closes once its page is out.
    ~WebAuthReturn();
    WebAuthReturn(WebAuthReturn&&) noexcept = default;
    WebAuthReturn& operator=(WebAuthReturn&&) noexcept = default;

    // The full URL of the request, path and query included.
    const std::string& url() const { return url_; }
    // Sends the HTML page to the browser (status 200) and brings the
    // application's window to the front; later calls do nothing.
    void respond(const std::string& page);

private:
    std::string url_;
    std::shared_ptr<WebAuthListener> listener_;
};

class WebAuth {
public:
    WebAuth() = delete;

    // nullptr unregisters.
    static void registerDesktop(WebAuthDesktop* desktop);

    // Listens at the callback address (closing a listener left from an
    // earlier call first), opens the start URL in the browser and waits for
    // our own user's browser to come back. Throws WebAuthError: Canceled
    // when nothing came back within the time limit or the request's cancel
    // fired. The port is free again when this fails, and once the return is
    // answered (or dropped) otherwise.
    static Task<WebAuthReturn> authenticate(WebAuthRequest request);
};

}  // namespace qel
