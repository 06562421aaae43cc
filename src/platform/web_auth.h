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
#include <stdexcept>
#include <string>
#include <string_view>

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
    Canceled,       // nothing came back in time, or a newer sign-in took the listener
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
    // The HTML page the browser shows once it is back.
    std::string landingPage;
};

class WebAuth {
public:
    WebAuth() = delete;

    // nullptr unregisters.
    static void registerDesktop(WebAuthDesktop* desktop);

    // Listens at the callback address (closing a listener left from an
    // earlier call first), opens the start URL in the browser and waits for
    // the browser to come back. Gives the full URL of that request, path and
    // query included, after the landing page was sent and the window was
    // raised. Throws WebAuthError: Canceled when nothing came back within the
    // time limit. The port is free again whenever this ends.
    static Task<std::string> authenticate(WebAuthRequest request);
};

}  // namespace qel
