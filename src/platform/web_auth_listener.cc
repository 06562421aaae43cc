#include "platform/web_auth_listener.h"

#include <libsoup/soup.h>

#include <cstring>

#include "core/clock.h"
#include "core/gobject_ptr.h"
#include "core/url_query.h"
#include "platform/web_auth.h"

namespace qel {

struct WebAuthListener::State {
    std::uint16_t port = 0;
    std::string landingPage;
    GObjectPtr<SoupServer> server;
    bool accepted = false;
    std::string url;
    Future<std::string> returned;
    // Hands the URL over from the main loop, outside libsoup's callbacks.
    Timer handOver;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    void stopListening() {
        if (!server) return;
        // Also drops connections that a browser opened ahead and never used.
        soup_server_disconnect(server.get());
        server = {};
    }
    void finish() {
        stopListening();
        returned.resolve(url);
    }
};

namespace {

using State = WebAuthListener::State;

bool fromLoopback(SoupServerMessage* msg) {
    GSocketAddress* remote = soup_server_message_get_remote_address(msg);
    if (!remote || !G_IS_INET_SOCKET_ADDRESS(remote)) return false;
    return g_inet_address_get_is_loopback(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote)));
}

// The browser's return as the service sends it, and nothing else.
bool isTheReturn(SoupServerMessage* msg) {
    if (std::strcmp(soup_server_message_get_method(msg), "GET") != 0 || !fromLoopback(msg)) return false;
    GUri* uri = soup_server_message_get_uri(msg);
    if (std::strcmp(g_uri_get_path(uri), "/") != 0 || !g_uri_get_query(uri)) return false;
    auto params = queryParams(g_uri_get_query(uri));
    return params.count("code") || params.count("error");
}

void answer(SoupServerMessage* msg, unsigned status, const char* type, const std::string& body) {
    soup_server_message_set_status(msg, status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void onFinished(SoupServerMessage*, gpointer data) {
    auto weak = *static_cast<std::weak_ptr<State>*>(data);
    auto state = weak.lock();
    if (!state || state->handOver.active() || state->returned.done()) return;
    state->handOver = Timer(0, [weak] {
        if (auto s = weak.lock()) s->finish();
    });
}

void onRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
    if (!state || state->accepted || !isTheReturn(msg)) {
        answer(msg, 404, "text/plain", "Not found");
        return;
    }
    state->accepted = true;
    GUri* uri = soup_server_message_get_uri(msg);
    state->url = state->origin() + g_uri_get_path(uri) + "?" + g_uri_get_query(uri);
    answer(msg, 200, "text/html", state->landingPage);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
    // The port closes once the page is out (or the browser went away):
    // closing it now would cut the page off.
    g_signal_connect_data(
        msg, "finished", G_CALLBACK(onFinished), new std::weak_ptr<State>(state),
        [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<State>*>(p); }, GConnectFlags(0));
}

}  // namespace

WebAuthListener::WebAuthListener(std::uint16_t port, std::string landingPage) : state_(std::make_shared<State>()) {
    state_->port = port;
    state_->landingPage = std::move(landingPage);
    state_->server = adopt(soup_server_new(nullptr, nullptr));
    // Every path comes to one handler, which sorts out the return.
    soup_server_add_handler(state_->server.get(), nullptr, onRequest, new std::weak_ptr<State>(state_),
                            [](gpointer p) { delete static_cast<std::weak_ptr<State>*>(p); });
    auto address = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto socketAddress = adopt(g_inet_socket_address_new(address.get(), port));
    GError* error = nullptr;
    if (!soup_server_listen(state_->server.get(), socketAddress.get(), SoupServerListenOptions(0), &error)) {
        GErrorPtr owned(error);
        state_->server = {};
        throw WebAuthError(WebAuthFailure::ListenFailed,
                           "The sign-in cannot wait for the browser on " + state_->origin() + ": " + owned->message);
    }
}

WebAuthListener::~WebAuthListener() { close(); }

Future<std::string> WebAuthListener::callback() const { return state_->returned; }

void WebAuthListener::close() {
    state_->stopListening();
    state_->returned.reject(
        std::make_exception_ptr(WebAuthError(WebAuthFailure::Canceled, "The sign-in in the browser was canceled")));
    // Dropping the connections may have finished the accepted request.
    state_->handOver.cancel();
}

}  // namespace qel
