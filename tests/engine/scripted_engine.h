#pragma once
// An engine whose platform operations are scripted by the test, and the
// management peer that plays OpenVPN on the port the engine chose. For what
// the real OpenVPN will not do on demand: odd notifications, silence, a port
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

namespace qel::test {

// One accepted connection on 127.0.0.1:port; reads everything the engine
// writes into received().
class ManagementPeer {
public:
    explicit ManagementPeer(int port);
    ~ManagementPeer();

    bool waitConnected(int ms = 5000);
    // Writes at once; the line ends are the caller's.
    void send(const std::string& text);
    const std::string& received() const { return _state->received; }
    bool waitReceived(const std::string& fragment, int ms = 5000);
    // True once the engine has closed its end.
    bool closedByEngine() const { return _state->eof; }
    void close();

private:
    struct State {
        GObjectPtr<GSocketConnection> connection;
        std::string received;
        bool eof = false;
        char buffer[4096];
    };
    static void readMore(std::shared_ptr<State> state);

    GObjectPtr<GSocketListener> _listener;
    std::shared_ptr<State> _state;
};

struct EngineScript {
    enum class Launch {
        Peer,    // runAsRoot succeeds and a ManagementPeer listens on the port
        Silent,  // runAsRoot succeeds and nothing listens
        Fail,    // runAsRoot completes with `failure`
        Throw,   // runAsRoot cannot start its program
    };
    std::optional<std::string> openVpn = "/opt/test/openvpn";
    // Where session directories are made; empty: sessionDir fails.
    std::string sessionBase;
    Launch launch = Launch::Peer;
    std::string failure;
    // Runs inside runAsRoot with the command, before the outcome (for
    // example to write what OpenVPN would have logged).
    std::function<void(const std::string& command)> onCommand;
    std::vector<std::string> extraOptions;
};

class ScriptedEngine : public RootOpenVpnEngine {
public:
    ScriptedEngine(EngineRecorder& recorder, EngineScript script, EngineConfig config = {});

    using RootOpenVpnEngine::_fmt;
    using RootOpenVpnEngine::_onMgmt;

    // Commands given to runAsRoot, in order.
    std::vector<std::string> commands;
    // The peer of the last run (Launch::Peer), the port and the session directory.
    std::unique_ptr<ManagementPeer> peer;
    int port = 0;
    std::string dir;
    std::string logFile() const { return dir + "/openvpn.log"; }

protected:
    std::optional<std::string> findOpenVpn() override { return _script.openVpn; }
    Task<std::string> sessionDir() override;
    Task<std::optional<std::string>> runAsRoot(std::string command) override;
    std::vector<std::string> extraOptions() override { return _script.extraOptions; }

private:
    EngineScript _script;
};

// A private directory under /tmp, removed with everything in it at the end.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path;
};
// Appends text to a file, as OpenVPN appends to its log.
void appendText(const std::string& path, const std::string& text);
std::string fileText(const std::string& path);

}  // namespace qel::test
