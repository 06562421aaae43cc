#pragma once
// The platform-neutral engine: runs OpenVPN as administrator for one profile
// at a time, watches its log, talks to its management interface and reports
// stages and byte counts. Two platform operations are left to a subclass:
// finding OpenVPN, and starting the administrator side that makes the
// session directory and runs OpenVPN there.
//
// Lifecycle (root_openvpn_engine.cc): the profile check, the start as
// administrator, log polling, connect timeout, disconnect, end of run.
// Management conversation (management_client.cc): connecting, the opening
// write, HOLD, BYTECOUNT, STATE, FATAL and PASSWORD, the one-second byte
// reports.

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/future.h"
#include "core/gobject_ptr.h"
#include "core/lifetime.h"
#include "core/observable.h"
#include "core/periodic_timer.h"
#include "engine/root_run.h"
#include "engine/vpn_engine.h"

namespace qel {

// The complete lines at the start of a piece of OpenVPN's log (up to its last
// line feed), made valid UTF-8 and trimmed, blank ones left out, and how many
// bytes they took; a line still being written stays for the next read.
struct LogLines {
    std::vector<std::string> lines;
    std::size_t consumed = 0;
};
LogLines completeLogLines(std::string_view text);

// The error that a log line gives the run, or nothing.
std::optional<std::string> logLineFailure(const std::string& line);

class RootOpenVpnEngine : public VpnEngine {
public:
    RootOpenVpnEngine(StageCallback onStage, BytesCallback onBytes, LogCallback onLog, EngineConfig config);
    ~RootOpenVpnEngine() override;

    Task<void> connect(std::string profileText) override;
    Task<void> disconnect() override;
    bool restart() override;

protected:
    // Platform operations.
    // The full path of the OpenVPN program, or nothing.
    virtual std::optional<std::string> findOpenVpn() = 0;
    // Starts the administrator side with the management password and the
    // profile as given: it checks the profile itself, makes the session
    // directory with "session.ovpn", "mgmt.pw" and "openvpn.log", and starts
    // OpenVPN there, held, with its management socket "mgmt.sock". Completes
    // once OpenVPN listens, or with a failure message. Throws when the
    // launcher cannot be started at all. A cancelled stop ends the start
    // wherever it is (the password prompt included) and completes with a
    // failure once nothing of the administrator side is left.
    virtual Task<RootRun> runAsRoot(std::string password, std::string profile, Cancellable stop) = 0;

    const EngineConfig& config() const { return config_; }

    // Management notifications, one line each.
    void onMgmt(const std::string& line);
    // Elapsed time as HH:MM:SS, hours not limited to two digits.
    static std::string fmt(std::int64_t elapsedMs);

private:
    void stage(const std::string& name);
    void log(const std::string& line);
    void protection(LeakProtection state);

    // Leak protection.
    // Starts OpenVPN again through the administrator side kept after its
    // own end; false when that side is gone or could not.
    Task<bool> restartHeld();
    // Once connected: a block that holds for a session that does not send
    // everything through the tunnel is dropped.
    Task<void> checkRedirect(std::uint64_t run);

    // Lifecycle.
    // The profile check and the start as administrator, up to OpenVPN
    // listening; throws EngineError when it does not.
    Task<void> launch(std::string profileText);
    Task<void> readLog();
    void onLogLine(const std::string& line);
    void onConnectTimeout();
    Task<void> onExit();
    // Releases the administrator side and waits a little for its end, so
    // that OpenVPN's last words are in the log and the directory is gone.
    Task<void> endRootSide();

    // Management conversation.
    Task<bool> connectManagement(std::string socketPath, std::string password);
    Task<void> readManagement(GObjectPtr<GSocketConnection> connection, Cancellable cancel);
    void onHold(const std::string& line);
    void onPasswordNeeded();
    void settleOnPassword();
    void onConnected();
    void statsTick();
    void send(std::string text);
    Task<void> flush();
    void closeSocket();

    EngineConfig config_;
    Lifetime lifetime_;

    GObjectPtr<GSocketConnection> socket_;
    PeriodicTimer statsTimer_;
    std::optional<std::int64_t> clock_;  // monotonic milliseconds at CONNECTED
    std::int64_t bytesIn_ = 0;
    std::int64_t bytesOut_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    // The run's error is final: later log lines and FATAL notices keep it.
    bool errorSettled_ = false;
    std::optional<Future<void>> exited_;
    std::optional<std::string> dir_;
    GObjectPtr<GFileInputStream> log_;
    std::int64_t logOffset_ = 0;
    PeriodicTimer logTimer_;
    Timer connectTimer_;
    std::optional<Subscription> exitHook_;
    std::shared_ptr<RootSide> rootSide_;
    // The block outside the tunnel holds: rootSide_ is kept when OpenVPN
    // ends on its own, for the next connect to restart.
    bool blocked_ = false;
    // The profile of the run redirects the default gateway itself.
    bool redirectsGateway_ = false;
    // A pushed "redirect-gateway" was seen in OpenVPN's log.
    bool pushedRedirect_ = false;
    std::string password_;

    // Counts runs, so that work belonging to an ended run can tell.
    std::uint64_t run_ = 0;
    // A start (connect up to OpenVPN running) or an end (onExit) is under way.
    bool starting_ = false;
    // While runAsRoot works: its stop, and the end of the start, which a
    // disconnect then waits for.
    struct StartStop {
        Cancellable stop;
        Future<void> ended;
    };
    std::optional<StartStop> startStop_;
    std::optional<Future<void>> ending_;
    // The log read under way, if any: one at a time, so that the poll and
    // the final read of a run never consume the same bytes twice.
    std::optional<Future<void>> logReading_;

    std::optional<Cancellable> socketCancel_;
    std::string outbox_;
    bool writing_ = false;
    bool holdAnswered_ = false;
    Timer holdTimer_;
};

}  // namespace qel
