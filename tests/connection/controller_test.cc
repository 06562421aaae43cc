/*
 * Drives Connector through connects, switches, failures and disconnects on the virtual-time
 * engine. A test starts a connect, advances the clock until the shared future and the stage show
 * the result, then compares the recorded stages and the active profile with what the engine itself
 * counted. engine() throws until an engine exists, so tests that script it before their first
 * connect call Connector::init() first. Time limits are virtual milliseconds, and the inherited
 * TearDown runs out the timers a test leaves behind.
 */
#include <gtest/gtest.h>

#include "connection_test_env.h"
#include "core/future.h"
#include "support/loop.h"

using namespace qel;
using namespace qel::test;

namespace {

using TimedStage = std::pair<std::int64_t, Stage>;

// Both profiles have id 0 and are told apart by name. Their servers differ in host and port, so
// serverAddress() shows which one was used last.
class Controller : public ConnectionTest {
protected:
    bool connected() { return Connector::stage() == Stage::Connected; }

    // Connects and waits (in virtual time) until the tunnel is up.
    void connectAndWait(const Profile& p) {
        // Waits for the future and the stage together, since either alone would not show that the
        // call has returned and the tunnel is up. A failed ASSERT_TRUE leaves only this helper,
        // and the calling test goes on.
        auto done = share(Connector::connect(p));
        ASSERT_TRUE(advanceUntil([&] { return done.done() && connected(); }, 10000));
    }

    Profile a = profile("Frankfurt", ovpnFor("de.example.net", 1194));
    Profile b = profile("Tokyo", ovpnFor("198.51.100.7", 443));
};

}  // namespace

TEST_F(Controller, StartsIdleAndDisconnectBeforeInitDoesNothing) {
    EXPECT_EQ(Connector::stage(), Stage::Disconnected);
    EXPECT_EQ(Connector::stats(), Stats{});
    EXPECT_EQ(Connector::stats().duration, "00:00:00");
    EXPECT_EQ(Connector::error(), "");
    EXPECT_EQ(Connector::publicIp(), "...");
    EXPECT_EQ(Connector::realIp(), "...");
    EXPECT_EQ(Connector::serverAddress(), "-");
    EXPECT_TRUE(Connector::downHistory().empty());
    EXPECT_TRUE(Connector::upHistory().empty());
    EXPECT_FALSE(Connector::isActive(a));

    Connector::disconnect();
    EXPECT_THROW(engine(), std::logic_error);  // no engine was made
    EXPECT_EQ(Connector::stage(), Stage::Disconnected);
}

TEST_F(Controller, ConnectsAndDisconnects) {
    // The recorder hears changes only, not the current value, so the expected list below starts
    // with Connecting and not with the initial Disconnected.
    Recorder<Stage> stages(Connector::stage);
    connectAndWait(a);
    EXPECT_TRUE(Connector::isActive(a));
    EXPECT_FALSE(Connector::isActive(b));
    EXPECT_EQ(Connector::serverAddress(), "de.example.net:1194");
    EXPECT_EQ(engine().connects, std::vector<std::string>{a.ovpn});

    Connector::disconnect();
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Disconnected; }, 5000));
    EXPECT_FALSE(Connector::isActive(a));
    EXPECT_EQ(Connector::error(), "");
    EXPECT_EQ(stages.plain(),
              (std::vector<Stage>{Stage::Connecting, Stage::Connected, Stage::Disconnecting, Stage::Disconnected}));
    // The address of the last server stays for the screens.
    EXPECT_EQ(Connector::serverAddress(), "de.example.net:1194");
}

TEST_F(Controller, SwitchingStopsTheActiveProfileThenWaitsOneSecond) {
    connectAndWait(a);
    // Made after the first connect, so the record starts with the Disconnecting of the switch.
    Recorder<Stage> stages(Connector::stage);
    const auto t0 = clock.monotonicMs();

    auto second = share(Connector::connect(b));
    // During the pause neither profile is active.
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Disconnected; }, 5000, 10));
    // The old profile is already inactive and the new one not yet active, while the address still
    // names the old server until the new connect begins.
    EXPECT_FALSE(Connector::isActive(a));
    EXPECT_FALSE(Connector::isActive(b));
    EXPECT_EQ(Connector::serverAddress(), "de.example.net:1194");

    ASSERT_TRUE(advanceUntil([&] { return second.done() && connected(); }, 10000, 10));
    const auto& s = engine().script;
    // Times count from t0, taken just before the second connect. With a stopMs of 300, say,
    // Disconnected is due at t0 + 300, Connecting one second later at t0 + 1300, and Connected
    // another startMs + upMs after that.
    EXPECT_EQ(stages.values, (std::vector<TimedStage>{
                                 {t0, Stage::Disconnecting},
                                 {t0 + s.stopMs, Stage::Disconnected},
                                 {t0 + s.stopMs + 1000, Stage::Connecting},
                                 {t0 + s.stopMs + 1000 + s.startMs + s.upMs, Stage::Connected},
                             }));
    EXPECT_TRUE(Connector::isActive(b));
    EXPECT_FALSE(Connector::isActive(a));
    EXPECT_EQ(Connector::serverAddress(), "198.51.100.7:443");
    EXPECT_EQ(engine().connects, (std::vector<std::string>{a.ovpn, b.ovpn}));
    EXPECT_EQ(engine().disconnects, 1);
}

TEST_F(Controller, ProfilesWithoutAnIdAreKnownByName) {
    // Same name and id 0 as a, but another server: the server plays no part in telling profiles
    // apart.
    Profile twin = profile("Frankfurt", ovpnFor("other.example.net", 1195));
    connectAndWait(a);
    EXPECT_TRUE(Connector::isActive(twin));

    // No switch: the engine, already running, returns at once.
    Recorder<Stage> stages(Connector::stage);
    auto again = share(Connector::connect(twin));
    ASSERT_TRUE(advanceUntil([&] { return again.done(); }, 100));
    EXPECT_EQ(engine().disconnects, 0);
    // Not even a repeated Connected may be heard, which shows that the running tunnel was left
    // alone.
    EXPECT_TRUE(stages.values.empty());
    EXPECT_TRUE(Connector::isActive(a));
    EXPECT_TRUE(Connector::isActive(twin));
}

TEST_F(Controller, TwoNodesOfTheSameNameAreTwoProfiles) {
    // A nonzero id decides and the name is ignored: 7 and 8 are two nodes although both are called
    // "Frankfurt".
    const Profile first = profile("Frankfurt", ovpnFor("de.example.net", 1194), 7);
    const Profile second = profile("Frankfurt", ovpnFor("other.example.net", 1195), 8);
    // The same id with a new name (renamed on the site) is still the node.
    const Profile renamed = profile("Frankfurt 2", first.ovpn, 7);
    connectAndWait(first);
    EXPECT_TRUE(Connector::isActive(first));
    EXPECT_TRUE(Connector::isActive(renamed));
    EXPECT_FALSE(Connector::isActive(second));

    // Pressing the second switches over to it.
    connectAndWait(second);
    EXPECT_EQ(engine().disconnects, 1);
    EXPECT_EQ(engine().connects, (std::vector<std::string>{first.ovpn, second.ovpn}));
    EXPECT_TRUE(Connector::isActive(second));
    EXPECT_FALSE(Connector::isActive(first));
}

TEST_F(Controller, ConnectWhileAnotherWaitsReturnsAtOnceAndChangesNothing) {
    Connector::init();
    engine().script.hold = true;  // the password prompt stays open
    auto first = share(Connector::connect(a));
    runFor(5);
    EXPECT_FALSE(first.done());
    EXPECT_EQ(Connector::stage(), Stage::Connecting);

    // Tries the other profile and also the one already waiting. Both futures are done without the
    // loop running in between, so the refusal happens inside connect() itself.
    for (const Profile* p : {&b, &a}) {
        auto other = share(Connector::connect(*p));
        EXPECT_TRUE(other.done());
    }
    EXPECT_EQ(engine().connects, std::vector<std::string>{a.ovpn});
    EXPECT_TRUE(Connector::isActive(a));
    EXPECT_FALSE(Connector::isActive(b));
    EXPECT_EQ(Connector::serverAddress(), "de.example.net:1194");

    // Once the engine's connect has completed, another profile switches over.
    engine().script.hold = false;
    // Lets the held connect go on. hold is cleared beforehand, so that the later connect to b does
    // not wait as well.
    engine().release();
    ASSERT_TRUE(advanceUntil([&] { return first.done() && connected(); }, 5000));
    connectAndWait(b);
    EXPECT_TRUE(Connector::isActive(b));
    EXPECT_EQ(engine().disconnects, 1);
}

TEST_F(Controller, DismissedPasswordLeavesNothingActive) {
    Connector::init();
    // Makes the engine's connect fail with this text, which must come out unchanged in
    // Connector::error().
    engine().script.failWith = "Administrator password was not given.";
    Recorder<Stage> stages(Connector::stage);
    auto attempt = share(Connector::connect(a));
    ASSERT_TRUE(advanceUntil([&] { return attempt.done(); }, 5000));
    EXPECT_NO_THROW(attempt.get());  // the failure does not reach the caller
    // Connected is missing from the list: the attempt falls straight back from Connecting.
    EXPECT_EQ(stages.plain(), (std::vector<Stage>{Stage::Connecting, Stage::Disconnected}));
    EXPECT_EQ(Connector::stage(), Stage::Disconnected);
    EXPECT_FALSE(Connector::isActive(a));
    EXPECT_EQ(Connector::error(), "Administrator password was not given.");

    // The next try starts clean.
    engine().script.failWith.clear();
    auto retry = share(Connector::connect(a));
    // Checked before the loop runs again, so connect() has to clear the old error at once and not
    // when the tunnel comes up.
    EXPECT_EQ(Connector::error(), "");
    ASSERT_TRUE(advanceUntil([&] { return retry.done() && connected(); }, 5000));
    EXPECT_TRUE(Connector::isActive(a));
}

TEST_F(Controller, FailureBeforeOpenVpnStartsLeavesConnectingButNothingActive) {
    Connector::init();
    engine().script.failSilently = true;
    auto attempt = share(Connector::connect(a));
    ASSERT_TRUE(advanceUntil([&] { return attempt.done(); }, 1000));
    // The engine fails here without reporting a stage, so the last one heard stays. The error and
    // the inactive profile are what tell this from an attempt still running.
    EXPECT_EQ(Connector::stage(), Stage::Connecting);
    EXPECT_FALSE(Connector::isActive(a));
    EXPECT_EQ(Connector::error(), "Permission denied");

    // The power button works again.
    engine().script.failSilently = false;
    // Works although the stage still reads Connecting: a new connect is turned away while an
    // earlier one is unfinished, not because of the stage.
    connectAndWait(a);
    EXPECT_TRUE(Connector::isActive(a));
    EXPECT_EQ(Connector::error(), "");
}

TEST_F(Controller, EngineEndingOnItsOwnReportsItsMessage) {
    connectAndWait(a);
    // The checks follow without any pumping, so the stage, the active profile and the error have
    // to change within die() itself.
    engine().die("VPN engine stopped unexpectedly.");
    EXPECT_EQ(Connector::stage(), Stage::Disconnected);
    EXPECT_FALSE(Connector::isActive(a));
    EXPECT_EQ(Connector::error(), "VPN engine stopped unexpectedly.");

    // "connecting" clears it.
    auto retry = share(Connector::connect(a));
    EXPECT_EQ(Connector::error(), "");
    ASSERT_TRUE(advanceUntil([&] { return retry.done() && connected(); }, 5000));
}

TEST_F(Controller, ATextThatIsNoStageChangesNothing) {
    connectAndWait(a);
    Recorder<Stage> stages(Connector::stage);
    // An unknown word and an empty text are both tried; neither may reach the observers or end the
    // connection.
    engine().report("reconnecting");
    engine().report("");
    EXPECT_TRUE(stages.values.empty());
    EXPECT_EQ(Connector::stage(), Stage::Connected);
    EXPECT_TRUE(Connector::isActive(a));
}

TEST_F(Controller, EveryConnectTellsWhatTheEngineLeftOutForSafety) {
    Connector::init();
    engine().ignored = {"script-security", "up"};
    // Recorded from before the first connect, so the number of values equals the number of
    // connects that reported a list.
    Recorder<std::vector<std::string>> ignored(Connector::ignoredOptions);
    connectAndWait(a);
    EXPECT_EQ(ignored.plain(), (std::vector<std::vector<std::string>>{{"script-security", "up"}}));

    // The same list again is heard again: it belongs to another connect.
    connectAndWait(b);
    // Two connects with equal lists give two values, so an observer cannot take the second report
    // for the first.
    EXPECT_EQ(ignored.values.size(), 2u);
    EXPECT_EQ(Connector::ignoredOptions(), (std::vector<std::string>{"script-security", "up"}));

    // A connect that never got OpenVPN started tells nothing.
    Connector::disconnect();
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Disconnected; }, 5000));
    // This connect fails before OpenVPN runs, so the count has to stay at 2 although the engine
    // still holds the same ignored list.
    engine().script.failWith = "Administrator password was not given.";
    auto failed = share(Connector::connect(a));
    ASSERT_TRUE(advanceUntil([&] { return failed.done(); }, 5000));
    EXPECT_EQ(ignored.values.size(), 2u);
}
