#pragma once
// Restores the tunnel of the connected profile when it drops, when the
// machine wakes up and when the network changes. The composition root feeds
// it "woke up" and "network changed" (the logind and GNetworkMonitor
// watchers live elsewhere); it watches the controller for the rest.
//
// A restore first asks the running OpenVPN to restart over its management
// connection ("signal SIGUSR1"), which needs no new password prompt; only
// when OpenVPN itself has ended is the profile fetched again and connected
// anew. Network changes while the tunnel is coming up, and for a short while
// after it is up, are the tunnel's own doing and are ignored, so that
// connecting never triggers a reconnect.
//
// When reconnecting is turned off, OpenVPN's own restarts leave the stage at
// "connected" (OpenVPN keeps retrying by itself) and wake-ups and network
// changes do nothing; an OpenVPN that ends on its own is still reported as
// a drop, and a block outside the tunnel that would hold with nothing to
// bring the tunnel back is ended.
//
// While that block holds, OpenVPN that ended is started again from the
// session's own profile (Connector::restoreBlocked): the service cannot be
// reached to fetch it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/lifetime.h"
#include "core/observable.h"
#include "core/signal.h"
#include "core/stage.h"
#include "core/task.h"
#include "service/profile.h"

namespace qel {

class Reconnector {
public:
    struct Timing {
        // Pause before a restore; doubles with each further attempt.
        std::int64_t backoffMs = 2000;
        // Network changes this soon after the tunnel came up are its own.
        std::int64_t settleMs = 5000;
        // Restores tried in one go before giving up.
        int maxAttempts = 5;
    };
    // The profile the key matches, fetched fresh (it holds a private key, so
    // nothing keeps it); nothing when it is gone.
    using ProfileSource = std::function<Task<std::optional<Profile>>(ProfileKey key)>;

    // enabled is asked at each event (the user's preference).
    explicit Reconnector(std::function<bool()> enabled, ProfileSource profiles = {});
    Reconnector(std::function<bool()> enabled, ProfileSource profiles, Timing timing);
    ~Reconnector();
    Reconnector(const Reconnector&) = delete;
    Reconnector& operator=(const Reconnector&) = delete;

    // Inputs.
    void wokeUp();
    void networkChanged(bool available);

    // What the screens show beside the stage: "", "Reconnecting (attempt 2)…",
    // "Waiting for the network…" or, after giving up, kGaveUp until the next
    // connect. Connector::restoreStatus follows it.
    Observable<std::string> status{""};
    static constexpr const char* kGaveUp = "The VPN connection could not be restored.";
    // The same when the block outside the tunnel held until then: giving up
    // ends it.
    static constexpr const char* kGaveUpUnblocked =
        "The VPN connection could not be restored. Traffic is no longer blocked.";
    // Whether a status says a restore is under way (not "", not giving up).
    static bool underWay(const std::string& status);
    // The tunnel went down without the user asking.
    Signal<> dropped;
    // Restoring it failed maxAttempts times; the connection was stopped.
    Signal<> gaveUp;

    // A restore is under way.
    bool reconnecting() const { return reconnecting_; }

private:
    void onStage(Stage stage);
    void onTunnelState(const std::string& state);
    void requestRestart();
    void scheduleRestart();
    void restartNow();
    Task<void> connectAgain(ProfileKey key);
    void giveUp();
    void stopAsked();
    void reset();
    bool countAttempt();

    std::function<bool()> enabled_;
    ProfileSource profiles_;
    Timing timing_;
    Lifetime lifetime_;

    Stage previous_;
    bool reconnecting_ = false;
    bool ownRestart_ = false;
    // The coming restart's attempt was counted at the drop.
    bool counted_ = false;
    bool stopping_ = false;
    bool networkAvailable_ = true;
    bool waitingForNetwork_ = false;
    bool gaveUp_ = false;
    int attempts_ = 0;
    std::int64_t connectedAt_ = 0;
    std::optional<ProfileKey> profile_;
    Timer restartTimer_;
    Subscription stageWatch_;
    Subscription tunnelWatch_;
    Subscription stopWatch_;
    Subscription statusMirror_;
};

}  // namespace qel
