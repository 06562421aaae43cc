#pragma once
// The loopback listener that waits for the browser's return from a web
// sign-in. Only connections whose client socket belongs to our own user
// count: any other user's is closed before a byte is read. Of ours, a GET of
// "/" (any query) is the return; anything else (a favicon, another path or
// method) gets 404 and the wait goes on. The return's request is held open
// until respond() sends the page that says how the sign-in ended; the port
// is closed once that page is out.

#include <cstdint>
#include <memory>
#include <string>

#include "core/future.h"

namespace qel {

class WebAuthListener {
public:
    // Listens on 127.0.0.1:port at once; throws WebAuthError (ListenFailed)
    // when the port cannot be opened.
    explicit WebAuthListener(std::uint16_t port);
    ~WebAuthListener();
    WebAuthListener(const WebAuthListener&) = delete;
    WebAuthListener& operator=(const WebAuthListener&) = delete;

    // Completes with the full URL of the return ("http://127.0.0.1:PORT/?code=...")
    // while its request waits for respond(); fails with WebAuthError
    // (Canceled) when the listener is closed before.
    Future<std::string> callback() const;
    // Answers the held request with this HTML page (once), then stops
    // listening when it is out or the browser went away.
    void respond(const std::string& page);
    // Stops listening now, dropping a held request.
    void close();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace qel
