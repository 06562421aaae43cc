#include "connection/reconnector.h"

#include "connection/connector.h"
#include "core/diagnostics.h"

namespace qel {

Reconnector::Reconnector(std::function<bool()> enabled, ProfileSource profiles)
    : Reconnector(std::move(enabled), std::move(profiles), Timing{}) {}

Reconnector::Reconnector(std::function<bool()> enabled, ProfileSource profiles, Timing timing)
    : enabled_(std::move(enabled)), profiles_(std::move(profiles)), timing_(timing), previous_(Connector::stage()) {
    stageWatch_ = Connector::stage.observe([this](Stage s) { onStage(s); });
    tunnelWatch_ = Connector::tunnelState.connect([this](std::string state) { onTunnelState(state); });
    stopWatch_ = Connector::stopAsked.connect([this] { stopAsked(); });
    statusMirror_ = status.observe([](const std::string& text) { Connector::restoreStatus.set(text); });
}

Reconnector::~Reconnector() { Connector::restoreStatus.set(""); }

void Reconnector::stopAsked() {
    reset();
    profile_.reset();
}

void Reconnector::onStage(Stage stage) {
    const Stage previous = std::exchange(previous_, stage);
    // A connect after giving up is a new start: the old news goes.
    if ((stage == Stage::Connecting || stage == Stage::Connected) && !reconnecting_ && gaveUp_) {
        gaveUp_ = false;
        status.set("");
    }
    switch (stage) {
        case Stage::Connected:
            reset();
            connectedAt_ = Clock::current().monotonicMs();
            profile_ = Connector::activeProfile();
            break;
        case Stage::Disconnecting:
            // The user (or giving up) stops the connection: nothing to restore.
            stopping_ = true;
            reset();
            profile_.reset();
            break;
        case Stage::Disconnected: {
            const bool unasked = !std::exchange(stopping_, false);
            const bool wasUp = previous == Stage::Connected || reconnecting_;
            if (!unasked || !wasUp || !profile_) {
                reset();
                profile_.reset();
                break;
            }
            // OpenVPN ended on its own: only a new start brings it back.
            const bool blocked = Connector::protection() == LeakProtection::Active;
            const bool restore = enabled_() && (profiles_ || blocked);
            const bool known = std::exchange(reconnecting_, restore);
            ownRestart_ = false;
            if (!known) dropped.emit();
            if (!restore) {
                reset();
                profile_.reset();
                if (blocked) Connector::disconnect();
                break;
            }
            // Under the block the screens say so from the drop on: the
            // attempt counts now, its start follows the pause.
            if (blocked) {
                if (!countAttempt()) break;
                counted_ = true;
            }
            scheduleRestart();
            break;
        }
        case Stage::Connecting:
            break;
    }
}

void Reconnector::onTunnelState(const std::string& state) {
    if (state != "RECONNECTING" || !enabled_()) return;
    // Retries before the tunnel was ever up belong to connecting itself.
    const Stage stage = Connector::stage();
    if (stage != Stage::Connected && !(stage == Stage::Connecting && reconnecting_)) return;
    if (std::exchange(ownRestart_, false)) return;  // counted when it was asked for
    if (!reconnecting_) {
        reconnecting_ = true;
        attempts_ = 0;
        dropped.emit();
    }
    restartTimer_.cancel();
    if (!countAttempt()) return;
    Connector::showReconnecting();
}

void Reconnector::wokeUp() {
    if (!enabled_()) return;
    const Stage stage = Connector::stage();
    if (stage == Stage::Connected || (stage == Stage::Connecting && reconnecting_)) requestRestart();
}

void Reconnector::networkChanged(bool available) {
    const bool cameBack = available && !networkAvailable_;
    networkAvailable_ = available;
    if (!enabled_()) return;
    if (waitingForNetwork_) {
        if (available) {
            // The network is back: restore at once, not after a pause.
            waitingForNetwork_ = false;
            restartNow();
        }
        return;
    }
    // OpenVPN retrying on its own waits for its own timeouts: a network
    // that comes back restarts it at once.
    if (reconnecting_) {
        if (cameBack) restartNow();
        return;
    }
    // While the tunnel comes up, and just after, the changes are its own.
    if (Connector::stage() != Stage::Connected) return;
    if (Clock::current().monotonicMs() - connectedAt_ < timing_.settleMs) return;
    requestRestart();
}

void Reconnector::requestRestart() {
    if (!networkAvailable_) {
        waitingForNetwork_ = true;
        restartTimer_.cancel();
        status.set("Waiting for the network…");
        Connector::showReconnecting();
        return;
    }
    scheduleRestart();
}

// Re-arming on every call folds a burst of changes into one restore.
void Reconnector::scheduleRestart() {
    std::int64_t pause = timing_.backoffMs;
    for (int i = 1; i < attempts_ && i < 6; ++i) pause *= 2;
    restartTimer_ = Timer(pause, [this] { restartNow(); });
}

void Reconnector::restartNow() {
    const Stage stage = Connector::stage();
    if (stage == Stage::Disconnecting) return;
    if (!networkAvailable_) {
        requestRestart();
        return;
    }
    if (!reconnecting_) {
        reconnecting_ = true;
        attempts_ = 0;
    }
    if (!std::exchange(counted_, false) && !countAttempt()) return;
    if (stage != Stage::Disconnected) {
        Connector::showReconnecting();
        // Set first: OpenVPN's RECONNECTING may come before restart() returns.
        ownRestart_ = true;
        if (Connector::restart()) return;
        ownRestart_ = false;
    }
    if (Connector::restoreBlocked()) return;
    if (profile_ && profiles_) spawn(connectAgain(*profile_));
}

Task<void> Reconnector::connectAgain(ProfileKey key) {
    auto alive = lifetime_.token();
    std::optional<Profile> profile;
    try {
        profile = co_await profiles_(std::move(key));
    } catch (const std::exception&) {
        swallowed(G_LOG_DOMAIN, "Fetching the profile again");
        profile.reset();  // a failed fetch counts as a failed attempt
    }
    if (!alive || !reconnecting_) co_return;
    if (!profile) {
        scheduleRestart();
        co_return;
    }
    co_await Connector::connect(*profile);
}

bool Reconnector::countAttempt() {
    if (++attempts_ > timing_.maxAttempts) {
        giveUp();
        return false;
    }
    status.set("Reconnecting (attempt " + std::to_string(attempts_) + ")…");
    return true;
}

void Reconnector::giveUp() {
    const bool blocked = Connector::protection() == LeakProtection::Active;
    reset();
    profile_.reset();
    gaveUp.emit();
    Connector::disconnect();
    gaveUp_ = true;
    status.set(blocked ? kGaveUpUnblocked : kGaveUp);
}

bool Reconnector::underWay(const std::string& status) { return !status.empty() && !status.starts_with(kGaveUp); }

void Reconnector::reset() {
    reconnecting_ = false;
    ownRestart_ = false;
    counted_ = false;
    waitingForNetwork_ = false;
    attempts_ = 0;
    restartTimer_.cancel();
    if (!gaveUp_) status.set("");
}

}  // namespace qel
