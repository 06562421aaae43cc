#include "hostile_server.h"

#include <gio/gio.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

#include "core/async.h"
#include "core/errors.h"
#include "core/gobject_ptr.h"

namespace qel::test {

// Closing over State from the service's own signal handler makes a reference cycle, State to
// service to handler to State, which lasts until the handler is disconnected.
struct HostileServer::State {
    Options options;
    GObjectPtr<GSocketService> service;
    Cancellable stop;
    gulong incoming = 0;
    std::uint16_t port = 0;
    std::size_t requests = 0;
    std::uint64_t bytesSent = 0;
    std::size_t closedEarly = 0;
    std::size_t finished = 0;
};

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

// A JSON-looking start, then the same letter to the end.
const std::string& filler() {
    // 2 characters plus 65534 letters make exactly kChunkBytes, so serve may write any length up
    // to that from it. Being static, the buffer outlives the asynchronous writes that point into
    // it.
    static const std::string chunk = "[\"" + std::string(kChunkBytes - 2, 'a');
    return chunk;
}

// Reads until the head of the request ended; false when the client went away.
Task<bool> readHead(GInputStream* in, GCancellable* stop, std::string& head) {
    // The whole text is searched again after each read because the blank line may be split across
    // two reads. Bytes of the request body may already follow it in head.
    while (head.find("\r\n\r\n") == std::string::npos) {
        auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(in, 4096, G_PRIORITY_DEFAULT, stop, cb, data);
        });
        GError* error = nullptr;
        GBytesPtr bytes(g_input_stream_read_bytes_finish(in, res.get(), &error));
        GErrorPtr drop(error);
        gsize size = 0;
        const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
        // An error or cancellation gives no bytes and an orderly close gives zero bytes; both end
        // the read.
        if (!data || size == 0) co_return false;
        head.append(data, size);
    }
    co_return true;
}

// The rest of a request body the client sends, so that closing later never
// resets the connection over unread bytes.
Task<void> skipRequestBody(GInputStream* in, GCancellable* stop, const std::string& head) {
    // Header names are case-insensitive, so the search runs on a lower-case copy.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return char(g_ascii_tolower(c)); });
    auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) co_return;
    // 17 is the length of the searched text, line break included. stoul skips the blank after the
    // colon and stops at the line's end.
    std::size_t length = std::stoul(lower.substr(at + 17));
    // Counts body bytes that came along with the head. With 200 bytes read and the blank line at
    // 146, 200 - (146 + 4) = 50 are already here; for a length of 120 the loop fetches the other
    // 70.
    std::size_t have = head.size() - (head.find("\r\n\r\n") + 4);
    while (have < length) {
        auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(in, length - have, G_PRIORITY_DEFAULT, stop, cb, data);
        });
        GError* error = nullptr;
        GBytesPtr bytes(g_input_stream_read_bytes_finish(in, res.get(), &error));
        GErrorPtr drop(error);
        if (!bytes || g_bytes_get_size(bytes.get()) == 0) co_return;
        have += g_bytes_get_size(bytes.get());
    }
}

// Writes all of text; false when the client closed the connection.
Task<bool> writeAll(GOutputStream* out, GCancellable* stop, const char* text, std::size_t size) {
    // The text is not copied, so it must stay alive until the write ends: the response head lives
    // in serve's frame and the filler is static.
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_output_stream_write_all_async(out, text, size, G_PRIORITY_DEFAULT, stop, cb, data);
    });
    GError* error = nullptr;
    const bool ok = g_output_stream_write_all_finish(out, res.get(), nullptr, &error);
    GErrorPtr drop(error);
    co_return ok;
}

// Both parameters are taken by value, so the coroutine's frame keeps the connection and the state
// alive across its suspensions.
Task<void> serve(GObjectPtr<GSocketConnection> connection, std::shared_ptr<HostileServer::State> state) {
    GCancellable* stop = state->stop.get();
    auto* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
    auto* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
    std::string head;
    const bool read = co_await readHead(in, stop, head);
    // A client that leaves before completing its head changes none of the counters.
    if (!read) co_return;
    ++state->requests;
    co_await skipRequestBody(in, stop, head);

    const auto& options = state->options;
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: " + options.contentType + "\r\nConnection: close\r\n";
    // Without a length the client can tell the end of the body only by the connection closing.
    if (options.announceLength) answer += "Content-Length: " + std::to_string(options.bodyBytes) + "\r\n";
    answer += "\r\n";
    bool whole = co_await writeAll(out, stop, answer.data(), answer.size());
    for (std::uint64_t sent = 0; whole && sent < options.bodyBytes;) {
        // A body of 150000 bytes goes out as 65536, 65536 and 18928.
        const std::size_t n = std::size_t(std::min<std::uint64_t>(kChunkBytes, options.bodyBytes - sent));
        whole = co_await writeAll(out, stop, filler().data(), n);
        if (!whole) break;
        sent += n;
        // Counts whole chunks of body: the response head and a chunk that was cut off partway are
        // not included.
        state->bytesSent += n;
    }
    // A write cancelled by the destructor counts here as well. Such connections are also part of
    // finished.
    if (!whole) ++state->closedEarly;
    ++state->finished;
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
}

}  // namespace

// Port 0 asks the system for a free port, and the effective address tells which one it gave. That
// address is read after the error check, since it is not set when binding fails.
HostileServer::HostileServer(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    state_->service = adopt(g_socket_service_new());
    auto address = adopt(g_inet_socket_address_new_from_string("127.0.0.1", 0));
    GSocketAddress* effective = nullptr;
    GError* error = nullptr;
    g_socket_listener_add_address(G_SOCKET_LISTENER(state_->service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                  G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error);
    throwIfError(error);
    auto owned = adopt(effective);
    state_->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    // The handler holds the state; it is let go in the destructor.
    state_->incoming = g_signal_connect_data(
        state_->service.get(), "incoming",
        G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer data) -> gboolean {
            auto state = *static_cast<std::shared_ptr<State>*>(data);
            // A small send buffer: what the counts call sent is close to what
            // the client was handed.
            g_socket_set_option(g_socket_connection_get_socket(connection), SOL_SOCKET, SO_SNDBUF, 64 * 1024, nullptr);
            // The signal merely lends the connection, so the coroutine gets a reference of its
            // own. Spawning returns to the loop, which lets several clients be served side by
            // side.
            spawn(serve(GObjectPtr<GSocketConnection>::ref(connection), state));
            return TRUE;
        }),
        new std::shared_ptr<State>(state_),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); }, GConnectFlags(0));
    g_socket_service_start(state_->service.get());
}

HostileServer::~HostileServer() {
    // Disconnecting first deletes the handler's copy of the shared state, which breaks the cycle,
    // and no new coroutine can start. Cancelling then makes pending reads and writes fail, so
    // running coroutines end as the loop goes on.
    g_signal_handler_disconnect(state_->service.get(), state_->incoming);
    g_socket_service_stop(state_->service.get());
    g_socket_listener_close(G_SOCKET_LISTENER(state_->service.get()));
    state_->stop.cancel();
}

std::string HostileServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(state_->port); }
std::size_t HostileServer::requests() const { return state_->requests; }
std::uint64_t HostileServer::bytesSent() const { return state_->bytesSent; }
std::size_t HostileServer::closedEarly() const { return state_->closedEarly; }
std::size_t HostileServer::finished() const { return state_->finished; }

}  // namespace qel::test
