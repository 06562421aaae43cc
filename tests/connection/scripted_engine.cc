/*
 * Plays the VPN engine from a script, without a process: connect(), restart() and disconnect()
 * count their calls and report stages through the callback, with timers for the delays. The
 * factory from scriptedEngines() leaves a plain pointer to the engine it made in current, and
 * engine() hands that to the test, so the controller must have created its engine first.
 */
#include "scripted_engine.h"

#include <stdexcept>

#include "core/async.h"

namespace qel::test {

namespace {
ScriptedEngine* current = nullptr;
}

Task<void> ScriptedEngine::connect(std::string profileText) {
    connects.push_back(profileText);
    if (running) co_return;
    if (!script.failUnreported.empty()) {
        lastError_ = script.failUnreported;
        throw EngineError(lastError_);
    }
    if (script.failSilently) {
        // This failure leaves the stage at connecting and lastError_ untouched, unlike failWith,
        // which reports disconnected and sets the text.
        onStage("connecting");
        throw std::runtime_error("Permission denied");
    }
    lastError_ = "";
    ignoredOptions_ = ignored;
    onStage("connecting");
    if (script.hold) {
        held_ = Future<void>();
        co_await held_;
    } else {
        co_await delay(script.startMs);
    }
    if (!script.failWith.empty()) {
        lastError_ = script.failWith;
        onStage("disconnected");
        throw EngineError(lastError_);
    }
    running = true;
    // A negative upMs sets no timer: CONNECTED is then left to the test.
    if (script.upMs >= 0) up_ = Timer(script.upMs, [this] { tunnel("CONNECTED"); });
}

Task<void> ScriptedEngine::disconnect() {
    ++disconnects;
    if (!running) co_return;
    onStage("disconnecting");
    up_.cancel();
    co_await delay(script.stopMs);
    running = false;
    onStage("disconnected");
}

bool ScriptedEngine::restart() {
    if (!running) return false;
    ++restarts;
    tunnel("RECONNECTING");
    // A CONNECTED still pending from connect() would otherwise end this restart early, or despite
    // serverGone.
    up_.cancel();
    if (!script.serverGone) up_ = Timer(script.upMs, [this] { tunnel("CONNECTED"); });
    return true;
}

ConnectionController::EngineFactory scriptedEngines() {
    // The engine of an earlier controller is gone with it.
    current = nullptr;
    return [](StageCallback onStage, BytesCallback onBytes, LogCallback onLog) {
        auto engine = std::make_unique<ScriptedEngine>(std::move(onStage), std::move(onBytes), std::move(onLog));
        current = engine.get();
        return std::unique_ptr<VpnEngine>(std::move(engine));
    };
}

ScriptedEngine& engine() {
    if (!current) throw std::logic_error("the controller has not created the engine yet");
    return *current;
}

ConnectionController::EngineFactory configuredEngines(EngineConfig config) {
    return [config](StageCallback onStage, BytesCallback onBytes, LogCallback onLog) {
        return createConfiguredEngine(config, std::move(onStage), std::move(onBytes), std::move(onLog));
    };
}

}  // namespace qel::test
