// The controller proper: creating the engine, connecting, switching
// profiles and following the engine's stage.

#include "connection/connector.h"

#include <glib.h>

#include <exception>

#include "core/async.h"

namespace qel {

namespace {

// Clears the connect-in-progress flag however the connect ends.
struct BusyGuard {
    bool& busy;
    ~BusyGuard() { busy = false; }
};

}  // namespace

void Connector::setEngineFactory(EngineFactory factory) { _engineFactory = std::move(factory); }

void Connector::init() {
    if (_inited) return;
    _realIpLoaded = share(_loadRealIp());
    auto factory = _engineFactory ? _engineFactory : EngineFactory(createEngine);
    _engine =
        factory([](const std::string& s) { _handleStage(s); },
                [](std::int64_t received, std::int64_t sent, const std::string& elapsed) {
                    _handleBytes(received, sent, elapsed.empty() ? std::nullopt : std::optional<std::string>(elapsed));
                },
                [](const std::string&) {})
            .release();
    _inited = true;
    // Once the caller has returned to the main loop.
    g_idle_add(
        [](gpointer) -> gboolean {
            spawn(_refreshIp());
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

Task<void> Connector::connect(Profile profile) {
    if (_busy) co_return;
    _busy = true;
    BusyGuard guard{_busy};

    std::string failure;
    try {
        init();
        if (_active && *_active != profile.name) co_await _disconnectAndWait();
        _active = profile.name;
        serverAddress.set(parseServer(profile.ovpn));
        _resetStats();
        error.set("");
        auto connecting = _engine->connect(profile.ovpn);
        co_await std::move(connecting);
        ignoredOptions.set(_engine->ignoredOptions());
        co_return;
    } catch (const std::exception& e) {
        // EngineError carries the engine's lastError; other failures (the
        // session directory, a file) their own text.
        failure = e.what();
    } catch (...) {
        failure = "Could not start the VPN engine";
    }
    _active.reset();
    error.set(failure);
}

Task<void> Connector::_disconnectAndWait() {
    co_await _engine->disconnect();
    co_await delay(1000);
}

void Connector::disconnect() {
    if (!_inited) return;
    spawn(_engine->disconnect());
}

bool Connector::isActive(const Profile& profile) { return _active && *_active == profile.name; }

void Connector::_handleStage(const std::string& newStage) {
    const std::string previous = stage.get();
    stage.set(newStage);
    if (newStage == "connecting") error.set("");
    if (newStage == "connected" && previous != "connected") {
        _resetStats();
        spawn(_refreshIp());
    }
    if (newStage == "disconnected") {
        _active.reset();
        if (_engine && !_engine->lastError().empty()) error.set(_engine->lastError());
        _resetStats();
        spawn(_refreshIp());
    }
}

}  // namespace qel
