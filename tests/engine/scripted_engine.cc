/*
 * Stands in for the engine's platform steps and for the process behind its management port. A run
 * takes its port from the command string, lets the script's hook act, then either opens a listener
 * on that port, stays silent, or fails. The listener's callbacks write into a State shared with
 * the peer, and the wait methods run the main loop until that State shows what they look for.
 * Nothing is accepted or read unless the loop runs, so a test waits for the connection before it
 * sends.
 */
#include "scripted_engine.h"

#include <ftw.h>

#include <cstdio>
#include <stdexcept>

#include "core/errors.h"
#include "engine/session_files.h"
#include "support/loop.h"

namespace qel::test {

// Listens as soon as it is constructed and throws if the port cannot be bound. The accept is not
// armed again, so a second connection is never taken up.
ManagementPeer::ManagementPeer(int port) : _state(std::make_shared<State>()) {
    _listener = adopt(g_socket_listener_new());
    auto loopback = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto address = adopt(g_inet_socket_address_new(loopback.get(), guint16(port)));
    GError* error = nullptr;
    if (!g_socket_listener_add_address(_listener.get(), address.get(), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                       nullptr, nullptr, &error))
        throwIfError(error);
    // The callback owns this heap copy, which keeps the State alive even if the peer is destroyed
    // first. It is deleted before any early return.
    auto* keep = new std::shared_ptr<State>(_state);
    g_socket_listener_accept_async(
        _listener.get(), nullptr,
        [](GObject* listener, GAsyncResult* res, gpointer data) {
            std::shared_ptr<State> state = *static_cast<std::shared_ptr<State>*>(data);
            delete static_cast<std::shared_ptr<State>*>(data);
            auto connection =
                adopt(g_socket_listener_accept_finish(G_SOCKET_LISTENER(listener), res, nullptr, nullptr));
            if (!connection) return;
            state->connection = connection;
            readMore(state);
        },
        keep);
}

ManagementPeer::~ManagementPeer() {
    close();
    if (_listener) g_socket_listener_close(_listener.get());
}

// Rearms itself after each chunk, so only one read at a time uses the State's buffer.
void ManagementPeer::readMore(std::shared_ptr<State> state) {
    auto* in = g_io_stream_get_input_stream(G_IO_STREAM(state->connection.get()));
    auto* keep = new std::shared_ptr<State>(state);
    g_input_stream_read_async(
        in, state->buffer, sizeof state->buffer, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* stream, GAsyncResult* res, gpointer data) {
            std::shared_ptr<State> state = *static_cast<std::shared_ptr<State>*>(data);
            delete static_cast<std::shared_ptr<State>*>(data);
            gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), res, nullptr);
            // Zero is end of stream and a negative count is an error; both set eof and end the
            // reading.
            if (n <= 0) {
                state->eof = true;
                return;
            }
            state->received.append(state->buffer, std::size_t(n));
            readMore(state);
        },
        keep);
}

bool ManagementPeer::waitConnected(int ms) {
    return runUntil([&] { return bool(_state->connection); }, ms);
}

void ManagementPeer::send(const std::string& text) {
    if (!_state->connection) throw std::runtime_error("the engine has not connected");
    auto* out = g_io_stream_get_output_stream(G_IO_STREAM(_state->connection.get()));
    // A few bytes to a loopback socket: the write does not wait.
    g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
}

// Searches everything received since the connection began, so text that arrived before the call
// matches at once.
bool ManagementPeer::waitReceived(const std::string& fragment, int ms) {
    return runUntil([&] { return _state->received.find(fragment) != std::string::npos; }, ms);
}

// The connection object stays set, so waitConnected still returns true afterwards.
void ManagementPeer::close() {
    if (_state->connection) g_socket_close(g_socket_connection_get_socket(_state->connection.get()), nullptr);
}

ScriptedEngine::ScriptedEngine(EngineRecorder& recorder, EngineScript script, EngineConfig config)
    : RootOpenVpnEngine(recorder.onStage(), recorder.onBytes(), recorder.onLog(), std::move(config)),
      _script(std::move(script)) {}

Task<std::string> ScriptedEngine::sessionDir() {
    if (_script.sessionBase.empty())
        throw GErrorException(G_FILE_ERROR, G_FILE_ERROR_ACCES, "Permission denied: no session directory");
    dir = makeUniqueDirectory(_script.sessionBase, "session");
    co_return dir;
}

Task<std::optional<std::string>> ScriptedEngine::runAsRoot(std::string command) {
    commands.push_back(command);
    const std::string mark = "'--management' '127.0.0.1' '";
    auto at = command.find(mark);
    port = at == std::string::npos ? 0 : std::stoi(command.substr(at + mark.size()));
    // The hook can already read port, but this run's peer does not exist yet.
    if (_script.onCommand) _script.onCommand(command);
    switch (_script.launch) {
        case EngineScript::Launch::Peer:
            // Listening starts before the task completes, so the engine's first connection attempt
            // finds the port open.
            peer = std::make_unique<ManagementPeer>(port);
            co_return std::nullopt;
        case EngineScript::Launch::Silent:
            co_return std::nullopt;
        case EngineScript::Launch::Fail:
            co_return _script.failure;
        case EngineScript::Launch::Throw:
            throw GErrorException(G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, "Failed to execute child process (No such file)");
    }
    co_return std::nullopt;
}

ScratchDir::ScratchDir() {
    char tmpl[] = "/tmp/qel-engine-test-XXXXXX";
    if (!g_mkdtemp(tmpl)) throw std::runtime_error("cannot create a scratch directory");
    path = tmpl;
}

ScratchDir::~ScratchDir() {
    // Depth-first order empties each directory before remove() reaches it, and FTW_PHYS removes
    // symbolic links without following them.
    nftw(
        path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void appendText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) throw std::runtime_error("cannot open " + path);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// A missing or unreadable file gives the same empty result as an empty one.
std::string fileText(const std::string& path) {
    char* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return "";
    GCharPtr owned(contents);
    return std::string(contents, length);
}

}  // namespace qel::test
