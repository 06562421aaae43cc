// The controller proper: creating the engine, connecting, switching
// profiles and following the engine's stage.

#include "connection/connector.h"

#include <glib.h>

#include <exception>

#include "core/async.h"
#include "core/diagnostics.h"
#include "core/preferences.h"

namespace qel {

namespace {

// Clears the connect-in-progress flag however the connect ends.
struct BusyGuard {
    bool& busy;
    ~BusyGuard() { busy = false; }
};

}  // namespace

void Connector::setEngineFactory(EngineFactory factory) { engineFactory_ = std::move(factory); }

void Connector::init() {
    if (inited_) return;
    realIpLoaded_ = share(loadRealIp());
    auto factory = engineFactory_ ? engineFactory_ : EngineFactory(createEngine);
    engine_ =
        factory([](const std::string& s) { handleStage(s); },
                [](std::int64_t received, std::int64_t sent, const std::string& elapsed) {
                    handleBytes(received, sent, elapsed.empty() ? std::nullopt : std::optional<std::string>(elapsed));
                },
                [](const std::string&) {})
            .release();
    engine_->onTunnelState = [](const std::string& state) { tunnelState.emit(state); };
    engine_->onPermissionWait = [](bool waiting) { awaitingPermission.set(waiting); };
    engine_->onLeakProtection = [](LeakProtection state) { handleProtection(state); };
    inited_ = true;
    // Once the caller has returned to the main loop.
    g_idle_add(
        [](gpointer) -> gboolean {
            spawn(refreshIp());
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

Task<void> Connector::connect(Profile profile) {
    return connectWith(std::move(profile),
                       ProtectionChoice{Preferences::blockOutsideVpn(), Preferences::allowLocalNetwork()});
}

Task<void> Connector::connectWith(Profile profile, ProtectionChoice choice) {
    if (busy_) co_return;
    busy_ = true;
    BusyGuard guard{busy_};

    std::string failure;
    try {
        init();
        lastConnect_ = ProfileKey::of(profile);
        // A block held for another profile's restore ends first, as an
        // active profile does, and that restore with it.
        const bool otherBlocked =
            protection() == LeakProtection::Active && session_ && !ProfileKey::of(session_->profile).matches(profile);
        if (otherBlocked) stopAsked.emit();
        if ((active_ && !active_->matches(profile)) || otherBlocked) co_await disconnectAndWait();
        active_ = ProfileKey::of(profile);
        serverAddress.set(parseServer(profile.ovpn));
        resetStats();
        error.set("");
        session_ = Session{profile, choice};
        notAvailableHeard_ = false;
        engine_->choose(choice);
        auto connecting = engine_->connect(profile.ovpn);
        co_await std::move(connecting);
        ignoredOptions.set(engine_->ignoredOptions());
        co_return;
    } catch (const std::exception& e) {
        // EngineError carries the engine's lastError; other failures (the
        // session directory, a file) their own text.
        failure = e.what();
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Connecting");
        failure = "Could not start the VPN engine";
    }
    active_.reset();
    if (protection() != LeakProtection::Active) session_.reset();
    error.set(failure);
}

Task<void> Connector::disconnectAndWait() {
    co_await engine_->disconnect();
    co_await delay(1000);
}

void Connector::disconnect() {
    stopAsked.emit();
    if (!inited_) return;
    spawn(engine_->disconnect());
}

bool Connector::restart() { return inited_ && engine_->restart(); }

void Connector::showReconnecting() {
    if (stage() == Stage::Connected) stage.set(Stage::Connecting);
}

bool Connector::restoreBlocked() {
    if (protection() != LeakProtection::Active || !session_) return false;
    // The session goes on as it began: a changed preference waits for the
    // next connect.
    spawn(connectWith(session_->profile, session_->choice));
    return true;
}

bool Connector::isActive(const Profile& profile) { return active_ && active_->matches(profile); }

void Connector::handleStage(const std::string& text) {
    const auto newStage = stageFromText(text);
    if (!newStage) return;  // the engine speaks only the four stages
    const Stage previous = stage.get();
    stage.set(*newStage);
    if (newStage == Stage::Connecting) error.set("");
    if (newStage == Stage::Connected && previous != Stage::Connected) {
        resetStats();
        spawn(refreshIp());
    }
    if (newStage == Stage::Disconnected) {
        active_.reset();
        if (protection() != LeakProtection::Active) session_.reset();
        if (engine_ && !engine_->lastError().empty()) error.set(engine_->lastError());
        resetStats();
        spawn(refreshIp());
    }
}

void Connector::handleProtection(LeakProtection state) {
    protection.set(state);
    if (state != LeakProtection::Active) session_.reset();
    if (state == LeakProtection::NotAvailable && !std::exchange(notAvailableHeard_, true))
        protectionNotAvailable.emit();
}

}  // namespace qel
