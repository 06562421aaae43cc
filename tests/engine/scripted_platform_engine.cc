/*
 * Plays the two parties an engine normally meets: the administrator side that starts OpenVPN, and
 * OpenVPN itself on the management socket. runAsRoot records the request, makes a session
 * directory with a log and a side that can be released, then follows the script to a listening
 * peer, silence or a failure. The peer accepts one connection and reads it through callbacks on
 * the main loop, so its received text grows only while that loop runs, as it does inside the wait
 * methods. Sides share their release count with the engine, so it stays valid whichever goes
 * first.
 */
#include "scripted_platform_engine.h"

#include <gio/gunixsocketaddress.h>

#include <cstdio>
#include <stdexcept>

#include "core/errors.h"
#include "support/loop.h"

namespace qel::test {

namespace {

// The administrator side as the script plays it: releasing it removes the
// directory and ends it at once, as the helper does once OpenVPN is gone.
class ScriptedSide : public RootSide {
public:
    ScriptedSide(std::string dir, std::shared_ptr<int> releases)
        : dir_(std::move(dir)), releases_(std::move(releases)) {}
    ~ScriptedSide() override { release(); }
    void release() override {
        // ended_ also marks the side as released: an explicit release followed by the one in the
        // destructor counts once, not twice.
        if (ended_.done()) return;
        ++*releases_;
        // Removed before ended_ resolves, so whoever waits for the end finds the directory already
        // gone.
        removeTree(dir_);
        ended_.resolve();
    }
    Future<void> ended() override { return ended_; }

private:
    std::string dir_;
    std::shared_ptr<int> releases_;
    Future<void> ended_;
};

}  // namespace

ManagementPeer::ManagementPeer(const std::string& socketPath) : state_(std::make_shared<State>()) {
    listener_ = adopt(g_socket_listener_new());
    auto address = adopt(g_unix_socket_address_new(socketPath.c_str()));
    GError* error = nullptr;
    if (!g_socket_listener_add_address(listener_.get(), address.get(), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
                                       nullptr, nullptr, &error))
        throwIfError(error);
    // The pending accept owns this copy and its callback deletes it, so the state outlives a peer
    // that is destroyed while the accept is still open.
    auto* keep = new std::shared_ptr<State>(state_);
    g_socket_listener_accept_async(
        listener_.get(), nullptr,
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
    if (listener_) g_socket_listener_close(listener_.get());
}

void ManagementPeer::readMore(std::shared_ptr<State> state) {
    auto* in = g_io_stream_get_input_stream(G_IO_STREAM(state->connection.get()));
    auto* keep = new std::shared_ptr<State>(state);
    g_input_stream_read_async(
        in, state->buffer, sizeof state->buffer, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* stream, GAsyncResult* res, gpointer data) {
            std::shared_ptr<State> state = *static_cast<std::shared_ptr<State>*>(data);
            delete static_cast<std::shared_ptr<State>*>(data);
            gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), res, nullptr);
            // Zero is the end of the stream and a negative count a failed read; both set eof and
            // end the chain of reads.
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
    return runUntil([&] { return bool(state_->connection); }, ms);
}

void ManagementPeer::send(const std::string& text) {
    if (!state_->connection) throw std::runtime_error("the engine has not connected");
    auto* out = g_io_stream_get_output_stream(G_IO_STREAM(state_->connection.get()));
    // A few bytes to a local socket: the write does not wait.
    g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
}

bool ManagementPeer::waitReceived(const std::string& fragment, int ms) {
    // Searches all text since the connection began, so a fragment split over two reads is found,
    // and one that came earlier matches at once.
    return runUntil([&] { return state_->received.find(fragment) != std::string::npos; }, ms);
}

void ManagementPeer::close() {
    if (state_->connection) g_socket_close(g_socket_connection_get_socket(state_->connection.get()), nullptr);
}

ScriptedPlatformEngine::ScriptedPlatformEngine(EngineRecorder& recorder, EngineScript script, EngineConfig config)
    : RootOpenVpnEngine(recorder.onStage(), recorder.onBytes(), recorder.onLog(), std::move(config)),
      script_(std::move(script)) {}

Task<RootRun> ScriptedPlatformEngine::runAsRoot(std::string password, std::string profile, Cancellable) {
    requests.push_back({password, profile});
    // Thrown before anything is made: the request is recorded, but dir keeps its old value and no
    // release is counted.
    if (script_.launch == EngineScript::Launch::Throw)
        throw GErrorException(G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, "Failed to execute child process (No such file)");
    std::string name = script_.sessionBase + "/sessionXXXXXX";
    if (!g_mkdtemp(name.data())) throw std::runtime_error("cannot create a session directory");
    dir = name;
    // The log must exist before it is opened for reading below. That happens before onStart runs,
    // and the reader starts at the beginning, so it gets what onStart appends.
    appendText(logFile(), "");
    RootRun run;
    run.dir = dir;
    auto file = adopt(g_file_new_for_path(logFile().c_str()));
    run.log = adopt(g_file_read(file.get(), nullptr, nullptr));
    run.side = std::make_unique<ScriptedSide>(dir, releases_);
    if (script_.onStart) script_.onStart(dir);
    switch (script_.launch) {
        case EngineScript::Launch::Peer:
            peer = std::make_unique<ManagementPeer>(dir + "/mgmt.sock");
            break;
        case EngineScript::Launch::Fail:
            run.failure = script_.failure;
            // Removes the directory, with whatever onStart wrote there, before the engine sees the
            // failure; this counts as a release.
            run.side->release();
            break;
        default:
            break;
    }
    co_return run;
}

ScratchDir::ScratchDir(const std::string& base) {
    std::string name = base + "/qel-engine-test-XXXXXX";
    if (!g_mkdtemp(name.data())) throw std::runtime_error("cannot create a scratch directory in " + base);
    path = name;
}

ScratchDir::~ScratchDir() { removeTree(path); }

void appendText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) throw std::runtime_error("cannot open " + path);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

}  // namespace qel::test
