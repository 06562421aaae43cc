#pragma once
// The platform-neutral engine: runs OpenVPN as administrator for one profile
// at a time, watches its log, talks to its management interface and reports
// stages and byte counts. Four platform operations are left to a subclass.
//
// Lifecycle (root_openvpn_engine.cc): session files, command line, start,
// log polling, connect timeout, disconnect, end of run.
// Management conversation (management_client.cc): connecting, the opening
// write, HOLD, BYTECOUNT, STATE and FATAL, the one-second byte reports.

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/future.h"
#include "core/gobject_ptr.h"
#include "core/lifetime.h"
#include "core/observable.h"
#include "core/periodic_timer.h"
#include "engine/line_splitter.h"
#include "engine/vpn_engine.h"

namespace qel {

class RootOpenVpnEngine : public VpnEngine {
public:
    RootOpenVpnEngine(StageCallback onStage, BytesCallback onBytes, LogCallback onLog, EngineConfig config);
    ~RootOpenVpnEngine() override;

    Task<void> connect(std::string profileText) override;
    Task<void> disconnect() override;

    // Quotes one argument for /bin/sh: 'text', each ' written as '\''.
    static std::string sh(const std::string& text);

protected:
    // Platform operations.
    // The full path of the OpenVPN program, or nothing.
    virtual std::optional<std::string> findOpenVpn() = 0;
    // A new, empty, private directory for one run's files.
    virtual Task<std::string> sessionDir() = 0;
    // Runs a shell command as administrator: nothing on success, else a
    // one-line message. Throws when the launcher cannot be started at all.
    virtual Task<std::optional<std::string>> runAsRoot(std::string command) = 0;
    // Extra OpenVPN arguments, placed before "--daemon".
    virtual std::vector<std::string> extraOptions() = 0;

    const EngineConfig& config() const { return _config; }

    // Lifecycle.
    Task<int> _freePort();
    Task<void> _readLog();
    void _onLogLine(const std::string& line);
    Task<void> _onExit();
    Task<void> _cleanup();

    // Management conversation.
    Task<bool> _connectManagement(int port, std::string password);
    void _onMgmt(const std::string& line);
    void _onConnected();
    // Elapsed time as HH:MM:SS, hours not limited to two digits.
    static std::string _fmt(std::int64_t elapsedMs);

    GObjectPtr<GSocketConnection> _socket;
    PeriodicTimer _statsTimer;
    std::optional<std::int64_t> _clock;  // monotonic milliseconds at CONNECTED
    std::int64_t _bytesIn = 0;
    std::int64_t _bytesOut = 0;
    bool _running = false;
    bool _stopping = false;
    std::optional<Future<void>> _exited;
    std::optional<std::string> _dir;
    std::optional<std::string> _logFile;
    std::int64_t _logOffset = 0;
    PeriodicTimer _logTimer;
    Timer _connectTimer;
    std::optional<Subscription> _exitHook;

private:
    void _stage(const std::string& stage);
    void _log(const std::string& line);
    void _onConnectTimeout();
    void _statsTick();
    // Starts OpenVPN: steps from the session directory to the running daemon.
    Task<void> _start(std::string openVpn, std::string profileText);

    // The management connection's two directions.
    Task<void> _readManagement(GObjectPtr<GSocketConnection> connection, Cancellable cancel);
    void _send(std::string text);
    Task<void> _flush();
    void _closeSocket();
    void _onHold(const std::string& line);

    EngineConfig _config;
    Lifetime _lifetime;
    // Counts runs, so that work belonging to an ended run can tell.
    std::uint64_t _run = 0;
    // A start (connect up to the running daemon) or an end (_onExit) is under way.
    bool _starting = false;
    std::optional<Future<void>> _ending;
    // The log read under way, if any: one at a time, so that the poll and
    // the final read of a run never consume the same bytes twice.
    std::optional<Future<void>> _logReading;

    std::optional<Cancellable> _socketCancel;
    std::string _outbox;
    bool _writing = false;
    bool _holdAnswered = false;
    Timer _holdTimer;
};

}  // namespace qel
