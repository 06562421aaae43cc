/*
 * Takes connections on a loopback socket, passes those of our own user to a SoupServer that has no
 * listening socket of its own, and turns the first GET of "/" into the result of a future. That
 * request stays paused until respond() fills in the page and lets it go; its "finished" signal
 * then shuts the listener down. The callbacks get a raw pointer to the shared State, so shutting
 * down must detach them while the State still has an owner.
 */
#include "platform/web_auth_listener.h"

#include <libsoup/soup.h>
#include <unistd.h>

#include <cstring>

#include "core/clock.h"
#include "core/gobject_ptr.h"
#include "platform/socket_owner.h"
#include "platform/web_auth.h"

namespace qel {

// Kept apart from WebAuthListener so that it can outlive it: after respond() the listener may be
// destroyed while the page is still being sent.
struct WebAuthListener::State {
    std::uint16_t port = 0;
    GObjectPtr<GSocketService> sockets;
    GObjectPtr<SoupServer> server;
    // The return's request, paused until respond(); owned by the server.
    SoupServerMessage* held = nullptr;
    bool accepted = false;
    bool responded = false;
    Future<std::string> returned;
    // Hands the URL over from the main loop, outside libsoup's callbacks.
    Timer handOver;
    // The answered listener keeps itself until its page is out.
    std::shared_ptr<State> keepAlive;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Only called by an owner of the state (keepAlive is dropped here).
    void stopListening() {
        // When keepAlive is the last reference, clearing it in place would destroy this object
        // midway; the local holds it until the function ends.
        auto keep = std::move(keepAlive);
        held = nullptr;
        if (sockets) {
            // The handler goes first, as it uses this State. Stopping the service leaves its
            // socket open, so the close is what frees the port. Clearing the pointer makes a
            // second call harmless.
            g_signal_handlers_disconnect_by_data(sockets.get(), this);
            g_socket_service_stop(sockets.get());
            g_socket_listener_close(G_SOCKET_LISTENER(sockets.get()));
            sockets = {};
        }
        if (server) {
            soup_server_remove_handler(server.get(), nullptr);
            // Also drops connections that a browser opened ahead and never used.
            soup_server_disconnect(server.get());
            server = {};
        }
    }
    // Stops listening from the main loop, outside libsoup's callbacks.
    void closeSoon() {
        // Empty when nothing was answered or a stop has already taken the reference. Otherwise the
        // idle callback takes it over and its destroy function releases it after stopListening()
        // has returned.
        if (!keepAlive) return;
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::shared_ptr<State>*>(data))->stopListening();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<State>(std::move(keepAlive)),
            [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
    }
};

namespace {

using State = WebAuthListener::State;

void answer(SoupServerMessage* msg, unsigned status, const char* type, const std::string& body) {
    soup_server_message_set_status(msg, status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // libsoup copies the body, so the caller's string may go before the response is sent.
    soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

// A connection counts only when its client socket is our own user's.
gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* state = static_cast<State*>(data);
    GError* error = nullptr;
    auto remote = adopt(g_socket_connection_get_remote_address(connection, &error));
    GErrorPtr remoteError(error);
    error = nullptr;
    auto local = adopt(g_socket_connection_get_local_address(connection, &error));
    GErrorPtr localError(error);
    auto owner = loopbackPeerOwner(remote.get(), local.get());
    // An owner that cannot be determined counts as a stranger: the connection is closed without
    // reaching libsoup.
    if (!state->server || !owner || *owner != getuid()) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }
    error = nullptr;
    if (!soup_server_accept_iostream(state->server.get(), G_IO_STREAM(connection), local.get(), remote.get(), &error))
        GErrorPtr dropped(error);
    return TRUE;
}

void onFinished(SoupServerMessage* msg, gpointer data) {
    auto* state = static_cast<State*>(data);
    // If the browser leaves before the answer, this keeps respond() from touching a finished
    // message; it finds none held and stops listening at once.
    if (state->held == msg) state->held = nullptr;
    // Answered, or the browser went away: nothing more can come back.
    if (state->responded) state->closeSoon();
}

void onRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* state = static_cast<State*>(data);
    GUri* uri = soup_server_message_get_uri(msg);
    const bool isReturn =
        std::strcmp(soup_server_message_get_method(msg), "GET") == 0 && std::strcmp(g_uri_get_path(uri), "/") == 0;
    // The first return wins: accepted is not reset, so a reload of the same address gets 404 as
    // well.
    if (state->accepted || !isReturn) {
        answer(msg, 404, "text/plain", "Not found");
        return;
    }
    state->accepted = true;
    state->held = msg;
    const char* query = g_uri_get_query(uri);
    std::string url = state->origin() + "/" + (query ? std::string("?") + query : "");
    // Without the pause libsoup would send a response as soon as this handler returns.
    soup_server_message_pause(msg);
    g_signal_connect(msg, "finished", G_CALLBACK(onFinished), state);
    state->handOver = Timer(0, [state, url] { state->returned.resolve(url); });
}

}  // namespace

WebAuthListener::WebAuthListener(std::uint16_t port) : state_(std::make_shared<State>()) {
    state_->port = port;
    state_->server = adopt(soup_server_new(nullptr, nullptr));
    // Every path comes to one handler, which sorts out the return.
    soup_server_add_handler(state_->server.get(), nullptr, onRequest, state_.get(), nullptr);
    state_->sockets = adopt(g_socket_service_new());
    auto address = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto socketAddress = adopt(g_inet_socket_address_new(address.get(), port));
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(state_->sockets.get()), socketAddress.get(),
                                       G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, nullptr, &error)) {
        GErrorPtr owned(error);
        // The destructor does not run when the constructor throws, so the handler and the server
        // are taken down here.
        state_->stopListening();
        throw WebAuthError(WebAuthFailure::ListenFailed,
                           "The sign-in cannot wait for the browser on " + state_->origin() + ": " + owned->message);
    }
    g_signal_connect(state_->sockets.get(), "incoming", G_CALLBACK(onIncoming), state_.get());
    g_socket_service_start(state_->sockets.get());
}

WebAuthListener::~WebAuthListener() {
    // An answered return finishes on its own.
    if (!state_->keepAlive) close();
}

Future<std::string> WebAuthListener::callback() const { return state_->returned; }

void WebAuthListener::respond(const std::string& page) {
    auto& state = *state_;
    if (state.responded) return;
    state.responded = true;
    SoupServerMessage* msg = state.held;
    if (!msg) {
        state.stopListening();
        return;
    }
    // Set before the message is released, since the caller may drop the listener right after this
    // call; onFinished() passes the reference on to closeSoon().
    state.keepAlive = state_;
    answer(msg, 200, "text/html", page);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
    // Sending starts here, so status, headers and body have to be complete by now.
    soup_server_message_unpause(msg);
}

void WebAuthListener::close() {
    state_->stopListening();
    // A URL whose hand-over is still pending must not arrive after the close; the waiting caller
    // gets Canceled instead.
    state_->handOver.cancel();
    state_->returned.reject(
        std::make_exception_ptr(WebAuthError(WebAuthFailure::Canceled, "The sign-in in the browser was canceled")));
}

}  // namespace qel
