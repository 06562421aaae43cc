/*
 * Plays a connection from a script, with timers standing in for a running OpenVPN. connect() and
 * disconnect() move the running flag, the leak protection and the last error along and report each
 * step through the engine's callbacks. One timer, up_, carries the pending step to CONNECTED:
 * connect() and restart() arm it, disconnect() and die() cancel it. A test calls
 * virtualTimeEngines() first, lets the controller run the factory, and only then reaches the
 * engine through engine().
 */
#include "virtual_time_engine.h"

#include <sstream>
#include <stdexcept>

#include "core/async.h"

namespace qel::test {

namespace {
// Borrowed: the controller gets the owning pointer, so this one is good only while the engine
// lives.
VirtualTimeEngine* current = nullptr;

// What the helper asks of a profile before it blocks: the default gateway
// through a real tunnel.
bool routesEverything(const std::string& profileText) {
    std::istringstream lines(profileText);
    bool redirect = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("redirect-gateway")) redirect = true;
        // A null device wins wherever it stands, before or after the redirect line, so the scan
        // ends here. This compares the whole line, while the redirect matches by prefix and so
        // allows flags behind it.
        if (line == "dev null") return false;
    }
    return redirect;
}
}  // namespace

Task<void> VirtualTimeEngine::connect(std::string profileText) {
    connects.push_back(profileText);
    choices.push_back(protectionChoice_);
    // The call is already recorded above, so connects and choices also count calls that change
    // nothing.
    if (running) co_return;
    if (protection == LeakProtection::Active) {
        // The helper kept the block: OpenVPN starts again from its copy.
        ++blockedRestarts;
        onStage("connecting");
        running = true;
        if (!script.serverGone) up_ = Timer(script.upMs, [this] { tunnel("CONNECTED"); });
        co_return;
    }
    if (!script.failUnreported.empty()) {
        lastError_ = script.failUnreported;
        throw EngineError(lastError_);
    }
    if (script.failSilently) {
        onStage("connecting");
        throw std::runtime_error("Permission denied");
    }
    lastError_ = "";
    ignoredOptions_ = ignored;
    onStage("connecting");
    if (script.hold) {
        // Each held connect waits on a future of its own; one already resolved by an earlier
        // release() would let it straight through.
        held_ = Future<void>();
        co_await held_;
    } else {
        co_await delay(script.startMs);
    }
    // Checked before protect(), so a refused block never shows up as a protection change.
    if (protectionChoice_.blockOutsideVpn && script.noNftables) {
        lastError_ = std::string(kProtectionSetupFailed);
        onStage("disconnected");
        throw EngineError(lastError_);
    }
    if (protectionChoice_.blockOutsideVpn)
        protect(routesEverything(profileText) ? LeakProtection::Active : LeakProtection::NotAvailable);
    if (!script.failWith.empty()) {
        lastError_ = script.failWith;
        protect(LeakProtection::Off);
        onStage("disconnected");
        throw EngineError(lastError_);
    }
    running = true;
    if (script.upMs >= 0) up_ = Timer(script.upMs, [this] { tunnel("CONNECTED"); });
}

Task<void> VirtualTimeEngine::disconnect() {
    ++disconnects;
    if (!running) {
        // Only the helper that holds the block is left to end.
        if (protection != LeakProtection::Off) protect(LeakProtection::Off);
        co_return;
    }
    onStage("disconnecting");
    // Cancelled before the wait: with upMs 1000 and a disconnect 900 ms into it, CONNECTED would
    // otherwise arrive 100 ms into the 300 ms stop.
    up_.cancel();
    co_await delay(script.stopMs);
    running = false;
    protect(LeakProtection::Off);
    onStage("disconnected");
}

void VirtualTimeEngine::die(const std::string& message) {
    up_.cancel();
    running = false;
    lastError_ = message;
    // An active block stays and sends the next connect() down its restart branch; NotAvailable
    // goes back to Off.
    if (protection != LeakProtection::Active) protect(LeakProtection::Off);
    onStage("disconnected");
}

void VirtualTimeEngine::protect(LeakProtection state) {
    protection = state;
    if (onLeakProtection) onLeakProtection(state);
}

bool VirtualTimeEngine::restart() {
    if (!running) return false;
    ++restarts;
    tunnel("RECONNECTING");
    up_.cancel();
    if (!script.serverGone) up_ = Timer(script.upMs, [this] { tunnel("CONNECTED"); });
    return true;
}

ConnectionController::EngineFactory virtualTimeEngines() {
    // The engine of an earlier controller is gone with it.
    current = nullptr;
    return [](StageCallback onStage, BytesCallback onBytes, LogCallback onLog) {
        auto engine = std::make_unique<VirtualTimeEngine>(std::move(onStage), std::move(onBytes), std::move(onLog));
        current = engine.get();
        return std::unique_ptr<VpnEngine>(std::move(engine));
    };
}

VirtualTimeEngine& engine() {
    if (!current) throw std::logic_error("the controller has not created the engine yet");
    return *current;
}

ConnectionController::EngineFactory configuredEngines(EngineConfig config) {
    return [config](StageCallback onStage, BytesCallback onBytes, LogCallback onLog) {
        return createConfiguredEngine(config, std::move(onStage), std::move(onBytes), std::move(onLog));
    };
}

}  // namespace qel::test
