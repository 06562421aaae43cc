#pragma once
// The loopback listener that waits for the browser's return from a web
// sign-in. It takes exactly one request: a GET of its own path "/" from the
// loopback address whose query carries "code" or "error". That request gets
// the landing page; anything else (a favicon, a probe, another path or
// method) gets 404 and the listener keeps waiting.

#include <cstdint>
#include <memory>
#include <string>

#include "core/future.h"

namespace qel {

class WebAuthListener {
public:
    // Listens on 127.0.0.1:port at once; throws WebAuthError (ListenFailed)
    // when the port cannot be opened.
    WebAuthListener(std::uint16_t port, std::string landingPage);
    ~WebAuthListener();
    WebAuthListener(const WebAuthListener&) = delete;
    WebAuthListener& operator=(const WebAuthListener&) = delete;

    // Completes with the full URL of the accepted request
    // ("http://127.0.0.1:PORT/?code=...") once its landing page went out
    // and the port is closed; fails with WebAuthError (Canceled) when the
    // listener is closed before.
    Future<std::string> callback() const;
    // Stops listening now.
    void close();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace qel
