#pragma once
// The connection controller: it owns the VPN engine, remembers which profile
// is active, and turns the engine's callbacks into observable values (stage,
// traffic, addresses) that the screens rebuild from. The program builds one
// and keeps it until it ends; tests build their own with a scripted engine.
// The screens reach it through the class-level names of connector.h.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/stats.h"
#include "core/future.h"
#include "core/lifetime.h"
#include "core/observable.h"
#include "core/signal.h"
#include "core/stage.h"
#include "core/task.h"
#include "engine/leak_protection.h"
#include "engine/vpn_engine.h"
#include "service/profile.h"

namespace qel {

class ConnectionController {
public:
    using EngineFactory =
        std::function<std::unique_ptr<VpnEngine>(StageCallback onStage, BytesCallback onBytes, LogCallback onLog)>;

    // factory makes the one engine, at init() or the first connect.
    explicit ConnectionController(EngineFactory factory = createEngine);
    // The class-level names lead here while this controller lives.
    ~ConnectionController();
    ConnectionController(const ConnectionController&) = delete;
    ConnectionController& operator=(const ConnectionController&) = delete;

    // The engine's stage, read from the text it reports.
    Observable<Stage> stage{Stage::Disconnected};
    Observable<Stats> stats{Stats{}};
    // The last failure as one sentence; "" when none.
    Observable<std::string> error{""};
    // The address the outside world sees: the tunnel's while connected,
    // "Checking..." while it is being asked for, "Unknown" when it never came.
    Observable<std::string> publicIp{"..."};
    // The user's own address without the tunnel, remembered across runs.
    Observable<std::string> realIp{"..."};
    Observable<std::string> serverAddress{"-"};
    // The latest rates in KB/s, oldest first, at most 60 each.
    Observable<std::vector<double>> downHistory;
    Observable<std::vector<double>> upHistory;
    // The directives of the active profile that the engine left out for
    // safety; set anew (so observers hear it once) by every connect that
    // got OpenVPN started.
    Observable<std::vector<std::string>> ignoredOptions;

    // What restoring a dropped tunnel is doing, for the screens: "" when
    // nothing is being restored (the reconnector writes it).
    Observable<std::string> restoreStatus{""};
    // The user asked to stop (disconnect() was called): a restore under way
    // ends too.
    Signal<> stopAsked;
    // The connect waits for the administrator password prompt (shown
    // after the engine's kPermissionWaitMs); the stage stays "connecting".
    Observable<bool> awaitingPermission{false};

    // OpenVPN's own state names as the engine hears them (RECONNECTING
    // included, which leaves the stage alone).
    Signal<std::string> tunnelState;

    // Whether the block outside the tunnel holds, as the engine reports it.
    // Every connect passes the user's choice of the time (Preferences), so
    // a change there applies to the next connect.
    Observable<LeakProtection> protection{LeakProtection::Off};
    // The connect's session runs without the block it asked for; heard once
    // per connect.
    Signal<> protectionNotAvailable;

    // Creates the engine (once), loads the stored own address and refreshes it.
    void init();
    // Connects the profile, first stopping another active one. Returns at once
    // while another connect is in progress. Engine failures end up in `error`,
    // never in the caller.
    Task<void> connect(Profile profile);
    // Starts stopping the engine without waiting; nothing before init().
    void disconnect();
    // The active profile is known by its id (by its name where the service
    // gave no id), so two nodes of the same name are two profiles.
    bool isActive(const Profile& profile) const { return active_ && active_->matches(profile); }
    std::optional<ProfileKey> activeProfile() const { return active_; }
    // The name of the active profile, if any.
    std::optional<std::string> activeName() const {
        return active_ ? std::optional<std::string>(active_->name) : std::nullopt;
    }
    // The profile the latest connect was for, kept after it failed: a
    // failure in `error` is that profile's.
    bool lastConnectWasFor(const Profile& profile) const { return lastConnect_ && lastConnect_->matches(profile); }
    // Restarts a running tunnel over the engine's management connection,
    // without a new password prompt; false when there is none.
    bool restart();
    // Shows a connected tunnel that is being restored as "connecting"; the
    // engine's next CONNECTED makes it "connected" again.
    void showReconnecting();
    // While the block holds after OpenVPN ended, starts the session's
    // profile again (the engine restarts it without a password prompt); no
    // fetch, as nothing outside the tunnel can be reached. False when the
    // block does not hold.
    bool restoreBlocked();

    // The server of a profile text from its first "remote " line: "host:port",
    // "host", or "-" when there is none.
    static std::string parseServer(const std::string& profileText);
    // parseServer without the port.
    static std::string serverHost(const std::string& profileText);
    // The server's IP address as text. Callers asking for the same host share
    // one lookup; a failed lookup gives the host itself and is tried again next time.
    Future<std::string> serverIp(const std::string& profileText);

private:
    // Controller (connector.cc).
    Task<void> connectWith(Profile profile, ProtectionChoice choice);
    void handleStage(const std::string& text);
    void handleProtection(LeakProtection state);
    Task<void> disconnectAndWait();

    // Server address (server_address.cc).
    Task<void> resolve(std::string host, Future<std::string> result);

    // Traffic statistics (traffic.cc).
    void handleBytes(std::int64_t received, std::int64_t sent, std::optional<std::string> duration);
    // The history with value added at its end, at most one minute of values.
    static std::vector<double> appended(const std::vector<double>& list, double value);
    void resetStats();

    // IP tracking (ip_tracking.cc).
    Task<std::optional<std::string>> fetchIp();
    Task<void> refreshIp();
    Task<void> loadRealIp();
    Task<void> awaitRealIpLoad();

    EngineFactory engineFactory_;
    std::unique_ptr<VpnEngine> engine_;
    bool busy_ = false;
    std::optional<ProfileKey> active_;
    std::optional<ProfileKey> lastConnect_;
    // The latest connect's profile and choice, kept only while the block
    // may hold (the profile holds a private key).
    struct Session {
        Profile profile;
        ProtectionChoice choice;
    };
    std::optional<Session> session_;
    bool notAvailableHeard_ = false;
    std::map<std::string, Future<std::string>> serverIps_;

    std::int64_t lastIn_ = 0;
    std::int64_t lastOut_ = 0;
    std::optional<std::int64_t> lastAt_;  // monotonic milliseconds
    std::optional<std::string> lastDuration_;
    std::uint64_t ipSeq_ = 0;
    // The load of the stored own address; refreshes wait for it before they
    // use or set realIp, so that a slow store never overwrites a fresh answer.
    std::optional<Future<void>> realIpLoaded_;
    // The idle source of the refresh that init() starts; 0 once it ran.
    unsigned firstRefresh_ = 0;
    // Ends the coroutines still waiting when the controller goes.
    Lifetime lifetime_;
};

}  // namespace qel
