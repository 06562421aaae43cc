// The controller proper: creating the engine, connecting, switching
// profiles and following the engine's stage.

#include "connection/connector.h"

#include <glib.h>

#include <exception>
#include <stdexcept>

#include "core/async.h"
#include "core/diagnostics.h"
#include "core/preferences.h"

namespace qel {

namespace {

// Clears the connect-in-progress flag however the connect ends, unless the
// controller went first.
struct BusyGuard {
    bool& busy;
    // busy refers to a member of the controller, so writing it once the controller is gone would
    // touch freed memory.
    LifetimeToken alive;
    ~BusyGuard() {
        if (alive) busy = false;
    }
};

}  // namespace

ConnectionController& Connector::current() {
    if (!living_) throw std::logic_error("no connection controller lives");
    return *living_;
}

ConnectionController::ConnectionController(EngineFactory factory) : engineFactory_(std::move(factory)) {
    // The check comes before living_ is set: a second controller throws here, its destructor never
    // runs, and the first stays registered.
    if (Connector::living_) throw std::logic_error("a connection controller lives already");
    Connector::living_ = this;
}

ConnectionController::~ConnectionController() {
    // The idle callback holds a bare pointer to this controller, so a refresh still waiting must
    // not outlive it.
    if (firstRefresh_) g_source_remove(firstRefresh_);
    Connector::living_ = nullptr;
}

void ConnectionController::init() {
    if (engine_) return;
    realIpLoaded_ = share(loadRealIp());
    engine_ = engineFactory_([this](const std::string& s) { handleStage(s); },
                             [this](std::int64_t received, std::int64_t sent, const std::string& elapsed) {
                                 handleBytes(received, sent,
                                             elapsed.empty() ? std::nullopt : std::optional<std::string>(elapsed));
                             },
                             [](const std::string&) {});
    engine_->onTunnelState = [this](const std::string& state) { tunnelState.emit(state); };
    engine_->onPermissionWait = [this](bool waiting) { awaitingPermission.set(waiting); };
    engine_->onLeakProtection = [this](LeakProtection state) { handleProtection(state); };
    // Once the caller has returned to the main loop.
    firstRefresh_ = g_idle_add(
        [](gpointer self) -> gboolean {
            auto& controller = *static_cast<ConnectionController*>(self);
            // Returning G_SOURCE_REMOVE ends the source, so its id is forgotten here and the
            // destructor does not remove it a second time.
            controller.firstRefresh_ = 0;
            spawn(controller.refreshIp());
            return G_SOURCE_REMOVE;
        },
        this);
}

Task<void> ConnectionController::connect(Profile profile) {
    return connectWith(std::move(profile),
                       ProtectionChoice{Preferences::blockOutsideVpn(), Preferences::allowLocalNetwork()});
}

Task<void> ConnectionController::connectWith(Profile profile, ProtectionChoice choice) {
    // busy_ stays set through the awaits below, so a second connect meanwhile returns without
    // doing or reporting anything.
    if (busy_) co_return;
    busy_ = true;
    auto alive = lifetime_.token();
    BusyGuard guard{busy_, alive};

    std::string failure;
    try {
        init();
        lastConnect_ = ProfileKey::of(profile);
        // A block held for another profile's restore ends first, as an
        // active profile does, and that restore with it.
        const bool otherBlocked =
            protection() == LeakProtection::Active && session_ && !ProfileKey::of(session_->profile).matches(profile);
        if (otherBlocked) stopAsked.emit();
        // A drop under the block has already cleared active_, so only otherBlocked catches that
        // switch. For example, with A blocked and B asked for, active_ is empty, session_ holds A,
        // and A is still disconnected first.
        if ((active_ && !active_->matches(profile)) || otherBlocked) {
            co_await disconnectAndWait();
            if (!alive) co_return;
        }
        // Set only now, because the Disconnected stage of the old profile clears active_ and,
        // without a block, session_ too.
        active_ = ProfileKey::of(profile);
        serverAddress.set(parseServer(profile.ovpn));
        resetStats();
        error.set("");
        session_ = Session{profile, choice};
        notAvailableHeard_ = false;
        engine_->choose(choice);
        auto connecting = engine_->connect(profile.ovpn);
        co_await std::move(connecting);
        if (!alive) co_return;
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
    if (!alive) co_return;
    active_.reset();
    // Under an active block the session is kept, so restoreBlocked can try the same profile and
    // choice again.
    if (protection() != LeakProtection::Active) session_.reset();
    error.set(failure);
}

Task<void> ConnectionController::disconnectAndWait() {
    co_await engine_->disconnect();
    co_await delay(1000);
}

void ConnectionController::disconnect() {
    // Comes before the engine's stop so that the Reconnector has let go of its profile and does
    // not take the coming Disconnected for a drop.
    stopAsked.emit();
    if (!engine_) return;
    spawn(engine_->disconnect());
}

bool ConnectionController::restart() { return engine_ && engine_->restart(); }

void ConnectionController::showReconnecting() {
    // Once the stage is Connecting, the engine's next Connected counts as a new one in
    // handleStage, which resets the statistics and checks the address again.
    if (stage() == Stage::Connected) stage.set(Stage::Connecting);
}

bool ConnectionController::restoreBlocked() {
    if (protection() != LeakProtection::Active || !session_) return false;
    // The session goes on as it began: a changed preference waits for the
    // next connect.
    spawn(connectWith(session_->profile, session_->choice));
    // True means a connect was started, not that it succeeded; on false the Reconnector falls back
    // to fetching the profile.
    return true;
}

void ConnectionController::handleStage(const std::string& text) {
    const auto newStage = stageFromText(text);
    if (!newStage) return;  // the engine speaks only the four stages
    // Read before the set, since a repeated Connected must not wipe the statistics.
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

void ConnectionController::handleProtection(LeakProtection state) {
    protection.set(state);
    if (state != LeakProtection::Active) session_.reset();
    // The flag is set by the first NotAvailable and cleared in connectWith, so a connect gives at
    // most one signal however often the engine repeats the state.
    if (state == LeakProtection::NotAvailable && !std::exchange(notAvailableHeard_, true))
        protectionNotAvailable.emit();
}

}  // namespace qel
