#pragma once
// A VpnEngine that plays a script in virtual time instead of running
// OpenVPN: how long the start takes, whether it fails and with what, when the
// tunnel comes up, how long a stop takes. It keeps the contract of the real
// engine: "connecting" first, a failed start reports "disconnected" and then
// throws EngineError with lastError, a connect while running returns at once.
// Leak protection as the engine reports it: a connect that asks for the block
// gets it when the profile routes the default gateway through a real tunnel
// ("redirect-gateway", no "dev null"), NotAvailable otherwise; the block
// outlives an OpenVPN that ended on its own, a connect then restarts OpenVPN
// without a prompt, and a disconnect ends it (Off).

#include <cstdint>
#include <string>
#include <vector>

#include "connection/connection_controller.h"
#include "core/clock.h"
#include "core/future.h"
#include "engine/vpn_engine.h"

namespace qel::test {

class VirtualTimeEngine : public VpnEngine {
public:
    struct Script {
        std::int64_t startMs = 500;  // connect until the management connection is up
        bool hold = false;           // connect waits for release() instead of startMs
        std::int64_t upMs = 1000;    // then until "connected"; negative: never
        std::string failWith;        // non-empty: the start fails with this lastError
        bool failSilently = false;   // fail like a file system error: no report, plain error
        std::string failUnreported;  // non-empty: fail with this before any report (no OpenVPN)
        std::int64_t stopMs = 300;   // disconnect until "disconnected"
        bool serverGone = false;     // restarts never come back up
        bool noNftables = false;     // a connect that asks for the block is refused
    };

    using VpnEngine::VpnEngine;

    Task<void> connect(std::string profileText) override;
    Task<void> disconnect() override;
    // Like OpenVPN after "signal SIGUSR1": RECONNECTING, then (after upMs,
    // unless the script says the server is gone) CONNECTED again.
    bool restart() override;

    // Lets a held connect go on.
    void release() { held_.resolve(); }
    // The engine's own reports, as OpenVPN would cause them.
    void report(const std::string& stage) { onStage(stage); }
    void bytes(std::int64_t received, std::int64_t sent, const std::string& elapsed) {
        onBytes(received, sent, elapsed);
    }
    // One of OpenVPN's own state names, and what the engine does with it
    // (CONNECTED reports "connected", the others leave the stage alone).
    void tunnel(const std::string& state) {
        if (onTunnelState) onTunnelState(state);
        if (state == "CONNECTED") onStage("connected");
    }
    // OpenVPN ended on its own with this message; a block that holds stays.
    void die(const std::string& message);

    Script script;
    std::vector<std::string> connects;  // every profile text connect was called with
    std::vector<std::string> ignored;   // what ignoredOptions() reports after a connect
    int disconnects = 0;
    int restarts = 0;
    bool running = false;
    // The choice each connect took, in order.
    std::vector<ProtectionChoice> choices;
    // Connects that restarted OpenVPN under a held block (no prompt).
    int blockedRestarts = 0;
    LeakProtection protection = LeakProtection::Off;

private:
    void protect(LeakProtection state);

    Future<void> held_;
    Timer up_;
};

// An engine factory for a test's own ConnectionController that builds one
// VirtualTimeEngine; the engine is reachable through engine() once the
// controller has made it (init() or the first connect).
ConnectionController::EngineFactory virtualTimeEngines();
VirtualTimeEngine& engine();
// An engine factory for the real engine with config.
ConnectionController::EngineFactory configuredEngines(EngineConfig config);

}  // namespace qel::test
