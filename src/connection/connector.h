#pragma once
// The one connection controller of the process: it owns the VPN engine,
// remembers which profile is active, and turns the engine's callbacks into
// observable values (stage, traffic, addresses) that the screens rebuild from.
// Everything is class-level; there are no instances.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/stats.h"
#include "core/future.h"
#include "core/observable.h"
#include "core/signal.h"
#include "core/stage.h"
#include "core/task.h"
#include "engine/vpn_engine.h"
#include "service/profile.h"

namespace qel {

class Connector {
public:
    Connector() = delete;

    using EngineFactory =
        std::function<std::unique_ptr<VpnEngine>(StageCallback onStage, BytesCallback onBytes, LogCallback onLog)>;

    // The engine's stage, read from the text it reports.
    static inline Observable<Stage> stage{Stage::Disconnected};
    static inline Observable<Stats> stats{Stats{}};
    // The last failure as one sentence; "" when none.
    static inline Observable<std::string> error{""};
    // The address the outside world sees: the tunnel's while connected,
    // "Checking..." while it is being asked for, "Unknown" when it never came.
    static inline Observable<std::string> publicIp{"..."};
    // The user's own address without the tunnel, remembered across runs.
    static inline Observable<std::string> realIp{"..."};
    static inline Observable<std::string> serverAddress{"-"};
    // The latest rates in KB/s, oldest first, at most 60 each.
    static inline Observable<std::vector<double>> downHistory;
    static inline Observable<std::vector<double>> upHistory;
    // The directives of the active profile that the engine left out for
    // safety; set anew (so observers hear it once) by every connect that
    // got OpenVPN started.
    static inline Observable<std::vector<std::string>> ignoredOptions;

    // What restoring a dropped tunnel is doing, for the screens: "" when
    // nothing is being restored (the reconnector writes it).
    static inline Observable<std::string> restoreStatus{""};
    // The user asked to stop (disconnect() was called): a restore under way
    // ends too.
    static inline Signal<> stopAsked;
    // The connect waits for the administrator password prompt (shown
    // after the engine's kPermissionWaitMs); the stage stays "connecting".
    static inline Observable<bool> awaitingPermission{false};

    // OpenVPN's own state names as the engine hears them (RECONNECTING
    // included, which leaves the stage alone).
    static inline Signal<std::string> tunnelState;

    // Whether the block outside the tunnel holds, as the engine reports it.
    // Every connect passes the user's choice of the time (Preferences), so
    // a change there applies to the next connect.
    static inline Observable<LeakProtection> protection{LeakProtection::Off};
    // The connect's session runs without the block it asked for; heard once
    // per connect.
    static inline Signal<> protectionNotAvailable;

    // Creates the engine (once), loads the stored own address and refreshes it.
    static void init();
    // Connects the profile, first stopping another active one. Returns at once
    // while another connect is in progress. Engine failures end up in `error`,
    // never in the caller.
    static Task<void> connect(Profile profile);
    // Starts stopping the engine without waiting; nothing before init().
    static void disconnect();
    // The active profile is known by its id (by its name where the service
    // gave no id), so two nodes of the same name are two profiles.
    static bool isActive(const Profile& profile);
    static std::optional<ProfileKey> activeProfile() { return active_; }
    // The name of the active profile, if any.
    static std::optional<std::string> activeName() {
        return active_ ? std::optional<std::string>(active_->name) : std::nullopt;
    }
    // The profile the latest connect was for, kept after it failed: a
    // failure in `error` is that profile's.
    static bool lastConnectWasFor(const Profile& profile) { return lastConnect_ && lastConnect_->matches(profile); }
    // Restarts a running tunnel over the engine's management connection,
    // without a new password prompt; false when there is none.
    static bool restart();
    // Shows a connected tunnel that is being restored as "connecting"; the
    // engine's next CONNECTED makes it "connected" again.
    static void showReconnecting();
    // While the block holds after OpenVPN ended, starts the session's
    // profile again (the engine restarts it without a password prompt); no
    // fetch, as nothing outside the tunnel can be reached. False when the
    // block does not hold.
    static bool restoreBlocked();

    // The server of a profile text from its first "remote " line: "host:port",
    // "host", or "-" when there is none.
    static std::string parseServer(const std::string& profileText);
    // parseServer without the port.
    static std::string serverHost(const std::string& profileText);
    // The server's IP address as text. Callers asking for the same host share
    // one lookup; a failed lookup gives the host itself and is tried again next time.
    static Future<std::string> serverIp(const std::string& profileText);

    // The engine that init() creates; createEngine unless a test hands in
    // another. Only before init().
    static void setEngineFactory(EngineFactory factory);

private:
    // Controller (connector.cc).
    static Task<void> connectWith(Profile profile, ProtectionChoice choice);
    static void handleStage(const std::string& text);
    static void handleProtection(LeakProtection state);
    static Task<void> disconnectAndWait();

    // Server address (server_address.cc).
    static Task<void> resolve(std::string host, Future<std::string> result);

    // Traffic statistics (traffic.cc).
    static void handleBytes(std::int64_t received, std::int64_t sent, std::optional<std::string> duration);
    // The history with value added at its end, at most one minute of values.
    static std::vector<double> appended(const std::vector<double>& list, double value);
    static void resetStats();

    // IP tracking (ip_tracking.cc).
    static Task<std::optional<std::string>> fetchIp();
    static Task<void> refreshIp();
    static Task<void> loadRealIp();
    static Task<void> awaitRealIpLoad();

    // Lives until the process ends: it is never destroyed, so that no engine
    // teardown runs while other statics are already gone.
    static inline VpnEngine* engine_ = nullptr;
    static inline EngineFactory engineFactory_;
    static inline bool inited_ = false;
    static inline bool busy_ = false;
    static inline std::optional<ProfileKey> active_;
    static inline std::optional<ProfileKey> lastConnect_;
    // The latest connect's profile and choice, kept only while the block
    // may hold (the profile holds a private key).
    struct Session {
        Profile profile;
        ProtectionChoice choice;
    };
    static inline std::optional<Session> session_;
    static inline bool notAvailableHeard_ = false;
    static inline std::map<std::string, Future<std::string>> serverIps_;

    static inline std::int64_t lastIn_ = 0;
    static inline std::int64_t lastOut_ = 0;
    static inline std::optional<std::int64_t> lastAt_;  // monotonic milliseconds
    static inline std::optional<std::string> lastDuration_;
    static inline std::uint64_t ipSeq_ = 0;
    // The load of the stored own address; refreshes wait for it before they
    // use or set realIp, so that a slow store never overwrites a fresh answer.
    static inline std::optional<Future<void>> realIpLoaded_;
};

}  // namespace qel
