#pragma once
// The engine's face towards the connection controller: one OpenVPN profile
// text in, stages, byte counters and log lines out.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/task.h"
#include "engine/engine_config.h"
#include "engine/leak_protection.h"

namespace qel {

// A failed connect: what() is the engine's lastError at the time.
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using StageCallback = std::function<void(const std::string& stage)>;
using BytesCallback = std::function<void(std::int64_t received, std::int64_t sent, const std::string& elapsed)>;
using LogCallback = std::function<void(const std::string& line)>;

class VpnEngine {
public:
    VpnEngine(StageCallback onStage, BytesCallback onBytes, LogCallback onLog)
        : onStage(std::move(onStage)), onBytes(std::move(onBytes)), onLog(std::move(onLog)) {}
    virtual ~VpnEngine() = default;
    VpnEngine(const VpnEngine&) = delete;
    VpnEngine& operator=(const VpnEngine&) = delete;

    // Completes once the engine holds a live management connection (or at once
    // when already running or starting); on failure it has reported
    // "disconnected" and throws EngineError with lastError as its message.
    // The one exception: when no secure random source gives the management
    // password, OpenVPN was never started, the stage stays "connecting",
    // lastError is unchanged and the EngineError carries the underlying
    // error's own text.
    virtual Task<void> connect(std::string profileText) = 0;
    // Asks OpenVPN to stop and waits for its end, at most 6 seconds. A start
    // under way (the password prompt included) is stopped too: its connect
    // then reports "disconnecting" and "disconnected" and throws EngineError
    // with an empty lastError, the user having asked.
    virtual Task<void> disconnect() = 0;
    // Asks a running OpenVPN to restart its tunnel over the live management
    // connection (no new password prompt). False when there is none.
    virtual bool restart() { return false; }

    const std::string& lastError() const { return lastError_; }
    // The directives dropped from the profile of the last connect, in order
    // (for "Some settings of this profile were ignored for safety: ...").
    const std::vector<std::string>& ignoredOptions() const { return ignoredOptions_; }

    const StageCallback onStage;
    const BytesCallback onBytes;
    const LogCallback onLog;
    // OpenVPN's own state names as they arrive (CONNECTING, RECONNECTING,
    // CONNECTED, EXITING, ...), for whoever sets it; the stage ignores most.
    std::function<void(const std::string& state)> onTunnelState;
    // true once the start has waited kPermissionWaitMs for the administrator
    // password prompt (or its refusal), false when that wait ended; for
    // whoever sets it. The stage stays "connecting" throughout.
    std::function<void(bool waiting)> onPermissionWait;
    static constexpr std::int64_t kPermissionWaitMs = 300;
    // Whether the block outside the tunnel holds, as the helper reports it;
    // for whoever sets it. Active once the helper's table holds (before
    // OpenVPN starts); NotAvailable when the choice asked for it but the
    // session does not qualify ("dev null", or no redirected default
    // gateway, seen once connected: the block is then dropped); Off when a
    // block ended (disconnect(), or the administrator side gone).
    //
    // While the block holds and OpenVPN ends on its own, the stage goes as
    // for any drop ("disconnected", lastError "VPN engine stopped
    // unexpectedly.") but the administrator side and its block stay: the
    // next connect() on this object starts OpenVPN again through it, with
    // no password prompt and the profile it already has (the text given is
    // not used). disconnect() or the engine's destruction ends it and the
    // block. Without the block, an end of OpenVPN ends everything as before.
    std::function<void(LeakProtection)> onLeakProtection;

    // Taken by the next connect (a restart keeps the run's own).
    void choose(ProtectionChoice choice) { protectionChoice_ = choice; }

protected:
    std::string lastError_;
    std::vector<std::string> ignoredOptions_;
    ProtectionChoice protectionChoice_;
};

// The engine for this platform.
std::unique_ptr<VpnEngine> createEngine(StageCallback onStage, BytesCallback onBytes, LogCallback onLog);
// The same engine with other program paths and time limits (tests). A name
// of its own keeps createEngine usable as a plain function value.
std::unique_ptr<VpnEngine> createConfiguredEngine(EngineConfig config, StageCallback onStage, BytesCallback onBytes,
                                                  LogCallback onLog);

}  // namespace qel
