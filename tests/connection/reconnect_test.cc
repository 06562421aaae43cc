// Restoring the tunnel and the notices about it, over the virtual-time engine.

#include <gtest/gtest.h>

#include "connection/notifier.h"
#include "connection/reconnector.h"
#include "connection_test_env.h"
#include "core/future.h"

using namespace qel;
using namespace qel::test;

namespace {

// Gives each test a Reconnector whose outside world is the fixture: the enabled flag decides
// whether restores run, fetch() stands in for the account, and two counters follow the dropped and
// gaveUp signals. Tests drive it with network and wake-up calls or through engine(), move the
// clock, then read stages, counters and engine().restarts.
class Restore : public ConnectionTest {
protected:
    // The subscriptions are kept in members declared after the reconnector and the counters, so
    // they are destroyed before what they refer to.
    Restore() {
        dropSub = reconnector.dropped.connect([this] { ++drops; });
        gaveUpSub = reconnector.gaveUp.connect([this] { ++giveUps; });
    }

    void connectAndWait() {
        // Both conditions are needed: the engine's connect() finishes once it has set a timer, and
        // CONNECTED comes only when that timer fires, so a finished call alone does not mean the
        // tunnel is up.
        auto done = share(Connector::connect(frankfurt));
        ASSERT_TRUE(advanceUntil([&] { return done.done() && Connector::stage() == Stage::Connected; }, 10000));
    }
    // Past the time in which network changes are the tunnel's own.
    void connectAndSettle() {
        connectAndWait();
        // Six seconds are enough: a network change 4000 ms after the tunnel came up is still
        // ignored in a test below, while one after this wait is acted on.
        clock.advance(6000);
    }

    // The account's list as the service would give it, searched as
    // fetchProfile does.
    Task<std::optional<Profile>> fetch(ProfileKey key) {
        // The key is recorded before the lookup, so failed tries count too and a test can tell how
        // often the restore asked.
        fetched.push_back(key);
        if (!profileStillThere) co_return std::nullopt;
        // The first match wins. With {6, "Frankfurt"} ahead of {5, "Frankfurt (old)"} the key {5,
        // "Frankfurt"} must skip the first entry, or the restore would start the wrong node.
        for (const auto& p : served)
            if (key.matches(p)) co_return p;
        co_return std::nullopt;
    }

    Profile frankfurt = profile("Frankfurt", ovpnFor("de.example.net", 1194), 5);
    std::vector<Profile> served{frankfurt};
    bool enabled = true;
    bool profileStillThere = true;
    std::vector<ProfileKey> fetched;
    // Both callbacks read the fixture when they run, so a test can change enabled or served at any
    // moment after construction.
    Reconnector reconnector{[this] { return enabled; }, [this](ProfileKey key) { return fetch(std::move(key)); }};
    int drops = 0;
    int giveUps = 0;
    Subscription dropSub;
    Subscription gaveUpSub;
};

}  // namespace

TEST_F(Restore, NetworkChangeWhileConnectedRestartsOnceOverTheManagementConnection) {
    connectAndSettle();
    Recorder<Stage> stages(Connector::stage);
    Recorder<std::string> status(reconnector.status);

    // A burst of changes is one restore.
    reconnector.networkChanged(true);
    clock.advance(500);
    reconnector.networkChanged(true);
    reconnector.networkChanged(true);
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Connecting; }, 5000));
    EXPECT_EQ(engine().restarts, 1);
    EXPECT_EQ(reconnector.status(), "Reconnecting (attempt 1)…");
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Connected; }, 5000));

    // The restored tunnel's own changes come right after it is up.
    reconnector.networkChanged(true);
    reconnector.networkChanged(false);
    reconnector.networkChanged(true);
    settle();
    EXPECT_EQ(engine().restarts, 1);
    EXPECT_EQ(engine().connects.size(), 1u);  // no new start, so no password prompt
    EXPECT_EQ(stages.plain(), (std::vector<Stage>{Stage::Connecting, Stage::Connected}));
    EXPECT_EQ(status.plain(), (std::vector<std::string>{"Reconnecting (attempt 1)…", ""}));
    EXPECT_EQ(drops, 0);  // a restore of our own is not a drop
}

TEST_F(Restore, ChangesAndRetriesWhileTheTunnelComesUpAreItsOwn) {
    auto done = share(Connector::connect(frankfurt));
    advanceUntil([] { return Connector::stage() == Stage::Connecting; }, 1000);
    engine().tunnel("RECONNECTING");  // OpenVPN's own retry of a first handshake
    // At most 20 rounds of 100 ms, so 2 s of changes during the handshake; the loop ends early
    // once the tunnel is up, and the assert after it catches a tunnel that never came up.
    for (int i = 0; i < 20 && Connector::stage() != Stage::Connected; ++i) {
        reconnector.networkChanged(true);
        clock.advance(100);
        pump();
    }
    ASSERT_EQ(Connector::stage(), Stage::Connected);
    reconnector.networkChanged(true);
    clock.advance(4000);
    reconnector.networkChanged(true);
    settle();
    EXPECT_EQ(engine().restarts, 0);
    EXPECT_EQ(Connector::stage(), Stage::Connected);
    EXPECT_EQ(drops, 0);
    EXPECT_EQ(reconnector.status(), "");
}

TEST_F(Restore, WakingWithoutNetworkWaitsForTheNetwork) {
    connectAndSettle();
    reconnector.networkChanged(false);
    reconnector.wokeUp();
    clock.advance(60000);
    pump();
    EXPECT_EQ(engine().restarts, 0);
    EXPECT_EQ(reconnector.status(), "Waiting for the network…");
    // The stage reads Connecting although the engine has not been restarted, so a lost link is not
    // shown as connected.
    EXPECT_EQ(Connector::stage(), Stage::Connecting);

    reconnector.networkChanged(true);
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Connected; }, 10000));
    EXPECT_EQ(engine().restarts, 1);
    EXPECT_EQ(reconnector.status(), "");

    // A wake-up with the network there restores after the short pause.
    clock.advance(6000);
    reconnector.wokeUp();
    // 1900 ms is too early and 2000 ms is enough, which places the restart after a wake-up in the
    // last 100 ms of a two-second pause.
    clock.advance(1900);
    pump();
    EXPECT_EQ(engine().restarts, 1);
    clock.advance(100);
    pump();
    EXPECT_EQ(engine().restarts, 2);
}

TEST_F(Restore, OpenVpnRestartingByItselfShowsAsReconnectingUntilItGivesUp) {
    connectAndSettle();
    // OpenVPN noticed the dead link: one drop, then its own retries.
    engine().tunnel("RECONNECTING");
    EXPECT_EQ(Connector::stage(), Stage::Connecting);
    EXPECT_EQ(drops, 1);
    engine().tunnel("CONNECTED");
    EXPECT_EQ(Connector::stage(), Stage::Connected);
    EXPECT_EQ(reconnector.status(), "");

    // This report is attempt 1 of a new outage, the loop brings attempts 2 to 5, and the sixth
    // report is the one that gives up. The CONNECTED before it reset the count, or the first
    // outage would have used up one of the five.
    engine().tunnel("RECONNECTING");
    for (int attempt = 2; attempt <= 5; ++attempt) {
        engine().tunnel("RECONNECTING");
        EXPECT_EQ(reconnector.status(), "Reconnecting (attempt " + std::to_string(attempt) + ")…");
    }
    EXPECT_EQ(giveUps, 0);
    engine().tunnel("RECONNECTING");
    EXPECT_EQ(giveUps, 1);
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Disconnected; }, 5000));
    EXPECT_EQ(drops, 2);
    EXPECT_EQ(reconnector.status(), Reconnector::kGaveUp);
    // Giving up stops the engine with a regular disconnect, so OpenVPN does not go on retrying
    // behind the Disconnected stage.
    EXPECT_EQ(engine().disconnects, 1);
}

TEST_F(Restore, AnOpenVpnThatEndedIsStartedAgainWithTheProfileFetchedFresh) {
    connectAndSettle();
    // Meanwhile the node was renamed and another took its old name: the
    // restore fetches it by its id.
    Profile renamed = frankfurt;
    renamed.name = "Frankfurt (old)";
    renamed.ovpn = ovpnFor("de2.example.net", 1194);
    served = {profile("Frankfurt", ovpnFor("other.example.net", 1194), 6), renamed};
    engine().die("VPN engine stopped unexpectedly.");
    EXPECT_EQ(drops, 1);
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Connected; }, 10000));
    EXPECT_EQ(fetched, (std::vector<ProfileKey>{{5, "Frankfurt"}}));
    EXPECT_EQ(engine().connects, (std::vector<std::string>{frankfurt.ovpn, renamed.ovpn}));
    // The copy from before the rename still counts as active, though name and configuration differ
    // by now: what both share is the id.
    EXPECT_TRUE(Connector::isActive(frankfurt));

    // A profile that is gone is asked for a few times, then given up.
    profileStillThere = false;
    engine().die("VPN engine stopped unexpectedly.");
    settle();
    // One fetch from the first restore and five from this one, each answered with nothing; after
    // the fifth the restore gives up.
    EXPECT_EQ(fetched.size(), 1u + 5u);
    EXPECT_EQ(giveUps, 1);
    EXPECT_EQ(drops, 2);
    EXPECT_EQ(Connector::stage(), Stage::Disconnected);
}

TEST_F(Restore, ANetworkThatComesBackRestartsAtOnce) {
    connectAndSettle();
    Recorder<std::string> shown(Connector::restoreStatus);
    // Lost while up: waiting, shown; back: restarted without a pause.
    reconnector.networkChanged(false);
    EXPECT_EQ(Connector::restoreStatus(), "Waiting for the network…");
    reconnector.networkChanged(true);
    // No time passes between the network's return and this check, so the restart has to happen
    // inside networkChanged() itself.
    EXPECT_EQ(engine().restarts, 1);
    EXPECT_EQ(Connector::restoreStatus(), "Reconnecting (attempt 1)…");
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Connected; }, 5000));
    clock.advance(6000);

    // OpenVPN noticed the drop first and retries on its own timeouts: the
    // network's return restarts it at once too.
    engine().tunnel("RECONNECTING");
    reconnector.networkChanged(false);
    reconnector.networkChanged(true);
    EXPECT_EQ(engine().restarts, 2);
    EXPECT_EQ(shown.plain().front(), "Waiting for the network…");
}

TEST_F(Restore, GivingUpStaysShownUntilTheNextConnectAndAStopEndsARestore) {
    connectAndSettle();
    for (int attempt = 1; attempt <= 6; ++attempt) engine().tunnel("RECONNECTING");
    settle();
    EXPECT_EQ(giveUps, 1);
    EXPECT_EQ(Connector::stage(), Stage::Disconnected);
    EXPECT_EQ(Connector::restoreStatus(), Reconnector::kGaveUp);
    connectAndSettle();
    EXPECT_EQ(Connector::restoreStatus(), "");

    // The user stops a restore that waits for the network: nothing follows.
    reconnector.networkChanged(false);
    EXPECT_EQ(Connector::restoreStatus(), "Waiting for the network…");
    // The stop has to end the waiting restore as well as the tunnel; otherwise the network's
    // return below would restart what the user turned off.
    Connector::disconnect();
    settle();
    reconnector.networkChanged(true);
    settle();
    EXPECT_EQ(Connector::restoreStatus(), "");
    EXPECT_EQ(engine().restarts, 0);
    EXPECT_EQ(Connector::stage(), Stage::Disconnected);
}

TEST_F(Restore, TurnedOffOpenVpnRetriesAloneAndNothingIsRestored) {
    enabled = false;
    connectAndSettle();
    engine().tunnel("RECONNECTING");
    reconnector.networkChanged(true);
    reconnector.wokeUp();
    settle();
    EXPECT_EQ(Connector::stage(), Stage::Connected);
    EXPECT_EQ(engine().restarts, 0);
    EXPECT_EQ(reconnector.status(), "");

    // One drop in all is expected below, so the RECONNECTING above did not count as one while
    // restoring is off.
    engine().die("VPN engine stopped unexpectedly.");
    settle();
    EXPECT_EQ(drops, 1);  // still a drop
    EXPECT_TRUE(fetched.empty());
    EXPECT_EQ(Connector::stage(), Stage::Disconnected);
}

TEST_F(Restore, AUserDisconnectIsNeitherADropNorRestored) {
    connectAndSettle();
    Connector::disconnect();
    settle();
    reconnector.networkChanged(true);
    reconnector.wokeUp();
    settle();
    EXPECT_EQ(drops, 0);
    EXPECT_EQ(engine().restarts, 0);
    EXPECT_TRUE(fetched.empty());
    EXPECT_EQ(Connector::stage(), Stage::Disconnected);
}

namespace {

// Adds a Notifier on top of the fixture's Reconnector. As members of the derived class they are
// built after the base's and destroyed before them, so the notifier does not outlive the
// reconnector it refers to.
class Notices : public Restore {
protected:
    Task<std::string> placeOf(std::string server) {
        servers.push_back(server);
        co_return "Frankfurt am Main, Germany";
    }

    bool notify = true;
    std::vector<Notice> sent;
    std::vector<std::string> servers;
    Notifier notifier{reconnector, [this] { return notify; }, [this](const Notice& n) { sent.push_back(n); },
                      [this](std::string server) { return placeOf(std::move(server)); }};
};

using Kind = Notice::Kind;

std::vector<Kind> kinds(const std::vector<Notice>& notices) {
    std::vector<Kind> out;
    for (auto& n : notices) out.push_back(n.kind);
    return out;
}

}  // namespace

TEST_F(Notices, ConnectedNamesNodeAndPlaceAndAUserDisconnectSaysNothing) {
    connectAndSettle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Notice{Kind::Connected, "VPN connected", "Frankfurt · Frankfurt am Main, Germany"}));
    EXPECT_EQ(servers, std::vector<std::string>{"de.example.net:1194"});
    Connector::disconnect();
    settle();
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Notices, AFailedConnectGivesTheEnginesSentence) {
    // engine() throws while no engine exists, so the controller is initialised first and the
    // failure scripted before the connect that meets it.
    Connector::init();
    engine().script.failWith = "Authentication failed.";
    spawn(Connector::connect(frankfurt));
    settle();
    EXPECT_EQ(sent, (std::vector<Notice>{{Kind::Failed, "VPN connection failed", "Authentication failed."}}));
}

TEST_F(Notices, ADropIsToldOnceAndTheRestoreAfterIt) {
    connectAndSettle();
    engine().tunnel("RECONNECTING");
    engine().tunnel("RECONNECTING");
    engine().tunnel("CONNECTED");
    settle();
    // Two RECONNECTING reports give one Dropped; the return is again Kind::Connected, and the
    // title tells it from a first connect.
    EXPECT_EQ(kinds(sent), (std::vector<Kind>{Kind::Connected, Kind::Dropped, Kind::Connected}));
    EXPECT_EQ(sent[1].body, "Reconnecting…");
    EXPECT_EQ(sent[2].title, "VPN reconnected");

    // An OpenVPN that ended and cannot be started again: dropped, then given up.
    profileStillThere = false;
    engine().die("VPN engine stopped unexpectedly.");
    settle();
    EXPECT_EQ(kinds(sent),
              (std::vector<Kind>{Kind::Connected, Kind::Dropped, Kind::Connected, Kind::Dropped, Kind::GaveUp}));
}

TEST_F(Notices, TurnedOffNothingIsSent) {
    notify = false;
    connectAndSettle();
    engine().tunnel("RECONNECTING");
    engine().die("VPN engine stopped unexpectedly.");
    settle();
    EXPECT_TRUE(sent.empty());
}
