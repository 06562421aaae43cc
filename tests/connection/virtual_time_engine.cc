#include "virtual_time_engine.h"

#include <stdexcept>

#include "connection/connector.h"
#include "core/async.h"

namespace qel::test {

namespace {
VirtualTimeEngine* current = nullptr;
}

Task<void> VirtualTimeEngine::connect(std::string profileText) {
    connects.push_back(profileText);
    if (running) co_return;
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
    if (script.upMs >= 0) up_ = Timer(script.upMs, [this] { tunnel("CONNECTED"); });
}

Task<void> VirtualTimeEngine::disconnect() {
    ++disconnects;
    if (!running) co_return;
    onStage("disconnecting");
    up_.cancel();
    co_await delay(script.stopMs);
    running = false;
    onStage("disconnected");
}

bool VirtualTimeEngine::restart() {
    if (!running) return false;
    ++restarts;
    tunnel("RECONNECTING");
    up_.cancel();
    if (!script.serverGone) up_ = Timer(script.upMs, [this] { tunnel("CONNECTED"); });
    return true;
}

void useVirtualTimeEngine() {
    Connector::setEngineFactory([](StageCallback onStage, BytesCallback onBytes, LogCallback onLog) {
        auto engine = std::make_unique<VirtualTimeEngine>(std::move(onStage), std::move(onBytes), std::move(onLog));
        current = engine.get();
        return std::unique_ptr<VpnEngine>(std::move(engine));
    });
}

VirtualTimeEngine& engine() {
    if (!current) throw std::logic_error("Connector::init has not created the engine yet");
    return *current;
}

}  // namespace qel::test
