#pragma once
// An engine whose platform operations are scripted by the test, and the
// management peer that plays OpenVPN on the session's socket. For what the
// real OpenVPN will not do on demand: odd notifications, silence, a socket
// that never answers, launcher failures.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/gobject_ptr.h"
#include "engine/root_openvpn_engine.h"
#include "engine_recorder.h"
#include "support/child_process.h"  // readText, removeTree

namespace qel::test {

// One accepted connection on a Unix socket; reads everything the engine
// writes into received().
class ManagementPeer {
public:
    explicit ManagementPeer(const std::string& socketPath);
    ~ManagementPeer();

    bool waitConnected(int ms = 5000);
    // Writes at once; the line ends are the caller's.
    void send(const std::string& text);
    const std::string& received() const { return state_->received; }
    bool waitReceived(const std::string& fragment, int ms = 5000);
    // True once the engine has closed its end.
    bool closedByEngine() const { return state_->eof; }
    void close();

private:
    struct State {
        GObjectPtr<GSocketConnection> connection;
        std::string received;
        bool eof = false;
        char buffer[4096];
    };
    static void readMore(std::shared_ptr<State> state);

    GObjectPtr<GSocketListener> listener_;
    std::shared_ptr<State> state_;
};

struct EngineScript {
    enum class Launch {
        Peer,    // runAsRoot succeeds and a ManagementPeer listens on the socket
        Silent,  // runAsRoot succeeds and nothing listens
        Fail,    // runAsRoot completes with `failure`, the directory removed
        Throw,   // runAsRoot cannot start its program
    };
    std::optional<std::string> openVpn = "/opt/test/openvpn";
    // Where session directories are made.
    std::string sessionBase;
    Launch launch = Launch::Peer;
    std::string failure;
    // Runs inside runAsRoot with the session directory, before the outcome
    // (for example to write what OpenVPN would have logged).
    std::function<void(const std::string& dir)> onStart;
};

class ScriptedPlatformEngine : public RootOpenVpnEngine {
public:
    ScriptedPlatformEngine(EngineRecorder& recorder, EngineScript script, EngineConfig config = {});

    using RootOpenVpnEngine::fmt;
    using RootOpenVpnEngine::onMgmt;

    struct Request {
        std::string password;
        std::string profile;
    };
    // What runAsRoot was given, in order.
    std::vector<Request> requests;
    // The peer of the last run (Launch::Peer) and its session directory.
    std::unique_ptr<ManagementPeer> peer;
    std::string dir;
    std::string logFile() const { return dir + "/openvpn.log"; }
    // How often an administrator side was released.
    int releases() const { return *releases_; }

protected:
    std::optional<std::string> findOpenVpn() override { return script_.openVpn; }
    Task<RootRun> runAsRoot(std::string password, std::string profile, Cancellable stop) override;

private:
    EngineScript script_;
    std::shared_ptr<int> releases_ = std::make_shared<int>(0);
};

// A private directory under base, removed with everything in it at the end.
struct ScratchDir {
    explicit ScratchDir(const std::string& base = "/tmp");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path;
};
// Appends text to a file, as OpenVPN appends to its log.
void appendText(const std::string& path, const std::string& text);

}  // namespace qel::test
