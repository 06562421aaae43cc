// The management conversation against a scripted peer on the session's socket.

#include <gtest/gtest.h>

#include "scripted_run.h"

using namespace qel;
using namespace qel::test;

namespace {
using Strings = std::vector<std::string>;
}

TEST_F(ScriptedRun, OpeningWriteAndWhatTheAdministratorSideIsGiven) {
    const std::string profile = "client\nup /tmp/evil.sh\nremote 127.0.0.1 1194\nsetenv X 1\n";
    startRun(script(), profile);
    EXPECT_EQ(outcome(), "");
    EXPECT_EQ(r.stages, Strings{"connecting"});

    ASSERT_EQ(engine->requests.size(), 1u);
    const auto& password = engine->requests[0].password;
    ASSERT_EQ(password.size(), 12u);
    EXPECT_EQ(password.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(engine->peer->received(), password + "\nstate on\nbytecount 1\n");
    // The administrator side gets the profile as given and judges it itself.
    EXPECT_EQ(engine->requests[0].profile, profile);
    ASSERT_FALSE(r.sessionDir().empty());
    EXPECT_EQ(r.logs,
              (Strings{"Ignored option: up", "Ignored option: setenv", "Session directory: " + r.sessionDir()}));
    EXPECT_EQ(engine->ignoredOptions(), (Strings{"up", "setenv"}));

    // A second connect while running changes nothing.
    test::runTask(engine->connect(kProfile));
    EXPECT_EQ(engine->requests.size(), 1u);
    EXPECT_EQ(r.stages, Strings{"connecting"});
}

TEST_F(ScriptedRun, FirstHoldIsAnsweredWithHoldOffAndLaterHoldsWaitTheirPause) {
    startRun();
    say(">HOLD:Waiting for hold release:0\n");
    ASSERT_TRUE(engine->peer->waitReceived("bytecount 1\nhold off\nhold release\n"));
    const auto before = engine->peer->received().size();

    say(">HOLD:Waiting for hold release:3\n");
    clock.advance(2999);
    settle();
    EXPECT_EQ(engine->peer->received().size(), before);
    clock.advance(1);
    ASSERT_TRUE(runUntil([&] { return engine->peer->received().size() > before; }));
    EXPECT_EQ(engine->peer->received().substr(before), "hold release\n");
    EXPECT_EQ(r.logsContaining("MGMT >HOLD:Waiting for hold release:"), 2);
}

TEST_F(ScriptedRun, ByteCountsTakeOnlyTwoFieldsAndOnlyValidNumbers) {
    startRun();
    say(">STATE:1,CONNECTED,SUCCESS,10.8.0.2,127.0.0.1\n");
    struct Case {
        std::string line;
        std::int64_t in, out;
    };
    for (const auto& c : std::vector<Case>{
             {">BYTECOUNT:100,200", 100, 200},
             {">BYTECOUNT:5", 100, 200},
             {">BYTECOUNT:7,8,9", 100, 200},
             {">BYTECOUNT:abc,300", 100, 300},
             {">BYTECOUNT:400,", 400, 300},
             {">BYTECOUNT:9000000000,12x", 9000000000, 300},
         }) {
        say(c.line + "\n");
        const auto reports = r.bytes.size();
        clock.advance(1000);
        ASSERT_EQ(r.bytes.size(), reports + 1) << c.line;
        EXPECT_EQ(r.bytes.back().received, c.in) << c.line;
        EXPECT_EQ(r.bytes.back().sent, c.out) << c.line;
    }
    EXPECT_EQ(r.logsContaining("BYTECOUNT"), 0);
}

TEST_F(ScriptedRun, OnlyAnExactConnectedStateConnectsAndASecondOneRestartsTheClock) {
    startRun();
    say(">STATE:1,connected,SUCCESS\n>STATE:2,Connected\n>STATE:CONNECTED\n");
    clock.advance(1000);
    EXPECT_EQ(r.stages, Strings{"connecting"});
    EXPECT_TRUE(r.bytes.empty());

    say(">BYTECOUNT:10,20\n>STATE:3,CONNECTED,SUCCESS,10.8.0.2\n");
    EXPECT_EQ(r.stages, (Strings{"connecting", "connected"}));
    clock.advance(2000);
    ASSERT_EQ(r.bytes.size(), 2u);
    EXPECT_EQ(r.bytes[0].elapsed, "00:00:01");
    EXPECT_EQ(r.bytes[1].elapsed, "00:00:02");
    EXPECT_EQ(r.bytes[1].received, 10);

    // Reconnecting and exiting states leave the stage alone; CONNECTED again
    // restarts the time, the counters go on.
    say(">STATE:4,RECONNECTING,ping-restart\n>BYTECOUNT:30,40\n>STATE:5,CONNECTED,SUCCESS\n");
    EXPECT_EQ(r.stages, (Strings{"connecting", "connected", "connected"}));
    clock.advance(1000);
    ASSERT_EQ(r.bytes.size(), 3u);
    EXPECT_EQ(r.bytes[2].elapsed, "00:00:01");
    EXPECT_EQ(r.bytes[2].received, 30);
    EXPECT_EQ(r.bytes[2].sent, 40);
    say(">STATE:6,EXITING,SIGTERM\n");
    EXPECT_EQ(r.stage(), "connected");
    EXPECT_EQ(r.logsContaining("MGMT >STATE:"), 7);
}

TEST_F(ScriptedRun, FatalThenALaterLogLineLeavesTheLogLine) {
    startRun();
    say(">FATAL:Error: cannot load private key\n");
    EXPECT_EQ(engine->lastError(), "Error: cannot load private key");
    appendText(engine->logFile(), "Tue Exiting due to fatal error\n");
    engine->peer->close();
    ASSERT_TRUE(runUntil([&] { return r.stage() == "disconnected"; }));
    EXPECT_EQ(engine->lastError(), "Tue Exiting due to fatal error");
    EXPECT_FALSE(dirExists());
}

TEST_F(ScriptedRun, LogLineThenFatalLeavesTheFatalTextUntrimmed) {
    startRun();
    appendText(engine->logFile(), "Tue Options error: something\n");
    clock.advance(500);
    ASSERT_TRUE(runUntil([&] { return engine->lastError() == "Tue Options error: something"; }));
    say(">FATAL: later words \n");
    engine->peer->close();
    ASSERT_TRUE(runUntil([&] { return r.stage() == "disconnected"; }));
    EXPECT_EQ(engine->lastError(), " later words ");
}

TEST_F(ScriptedRun, AnEndNobodyAskedForIsAnUnexpectedStop) {
    startRun();
    say(">STATE:1,CONNECTED,SUCCESS\n");
    engine->peer->close();
    ASSERT_TRUE(runUntil([&] { return r.stage() == "disconnected"; }));
    EXPECT_EQ(engine->lastError(), "VPN engine stopped unexpectedly.");
    EXPECT_EQ(r.stages, (Strings{"connecting", "connected", "disconnected"}));
    EXPECT_FALSE(dirExists());
    // No more byte reports after the end.
    const auto reports = r.bytes.size();
    clock.advance(3000);
    EXPECT_EQ(r.bytes.size(), reports);
}

TEST_F(ScriptedRun, DisconnectSendsSigtermAndEndsWhenOpenVpnHangsUp) {
    startRun();
    say(">STATE:1,CONNECTED,SUCCESS\n");
    auto done = share(engine->disconnect());
    ASSERT_TRUE(engine->peer->waitReceived("signal SIGTERM\n"));
    EXPECT_EQ(r.stage(), "disconnecting");
    EXPECT_FALSE(done.done());
    engine->peer->close();
    ASSERT_TRUE(runUntil([&] { return done.done(); }));
    EXPECT_EQ(r.stages, (Strings{"connecting", "connected", "disconnecting", "disconnected"}));
    EXPECT_EQ(engine->lastError(), "");
    EXPECT_FALSE(dirExists());
    // Disconnecting an idle engine does nothing.
    test::runTask(engine->disconnect());
    EXPECT_EQ(r.stages.size(), 4u);
}

TEST_F(ScriptedRun, DisconnectGivesUpAfterSixSecondsAndALateHoldSendsNothing) {
    startRun();
    auto done = share(engine->disconnect());
    ASSERT_TRUE(engine->peer->waitReceived("signal SIGTERM\n"));
    clock.advance(5999);
    settle();
    EXPECT_FALSE(done.done());
    clock.advance(1);
    ASSERT_TRUE(runUntil([&] { return done.done(); }));
    EXPECT_EQ(r.stages, (Strings{"connecting", "disconnecting", "disconnected"}));
    EXPECT_EQ(engine->lastError(), "");
    EXPECT_FALSE(dirExists());

    ASSERT_TRUE(runUntil([&] { return engine->peer->closedByEngine(); }));
    const auto sent = engine->peer->received();
    engine->onMgmt(">HOLD:Waiting for hold release:0");
    settle();
    EXPECT_EQ(engine->peer->received(), sent);
}

TEST_F(ScriptedRun, NoConnectedStateWithin45SecondsTimesOut) {
    startRun();
    clock.advance(44999);
    EXPECT_EQ(r.stages, Strings{"connecting"});
    clock.advance(1);
    EXPECT_EQ(r.stages, (Strings{"connecting", "disconnecting"}));
    EXPECT_EQ(engine->lastError(), "Timed out connecting to the VPN server.");
    ASSERT_TRUE(engine->peer->waitReceived("signal SIGTERM\n"));
    engine->peer->close();
    ASSERT_TRUE(runUntil([&] { return r.stage() == "disconnected"; }));
    EXPECT_EQ(engine->lastError(), "Timed out connecting to the VPN server.");
}

TEST_F(ScriptedRun, ConnectedInTimeDisarmsTheTimeout) {
    startRun();
    say(">STATE:1,CONNECTED,SUCCESS\n");
    clock.advance(60000);
    EXPECT_EQ(r.stages, (Strings{"connecting", "connected"}));
    EXPECT_EQ(engine->lastError(), "");
}

TEST_F(ScriptedRun, LinesThatAreNotUtf8AreDropped) {
    startRun();
    say(std::string(">STATE:1,CONNECTED,\xff\n>FATAL:a\0b\n>INFO:caf\xc3\xa9\n", 44));
    EXPECT_EQ(r.stages, Strings{"connecting"});
    EXPECT_EQ(engine->lastError(), "");
    EXPECT_EQ(r.logsContaining("MGMT >INFO:caf\xc3\xa9"), 1);
    EXPECT_EQ(r.logsContaining("STATE"), 0);
}

TEST_F(ScriptedRun, APasswordQuestionStopsTheRunUnansweredAndOtherPasswordNoticesDoNot) {
    const std::string sentence = "This profile needs a password that TAVRIO QEL cannot supply.";
    struct Case {
        std::string line;
        bool stops;
    };
    for (const auto& c : std::vector<Case>{
             {">PASSWORD:Need 'Private Key' password", true},
             {">PASSWORD:Need 'Auth' username/password", true},
             {">PASSWORD:Need 'HTTP Proxy' username/password", true},
             {">PASSWORD:Need 'Auth' username/password SC:1,Please enter token PIN", true},
             // after a failed login OpenVPN stops by itself; its log says why
             {">PASSWORD:Verification Failed: 'Auth'", false},
             {">PASSWORD:Verification Failed: ['CRV1:R,E:Om01u7Fh4Lr:Y3Ix:Need 'Auth' PIN']", false},
             {">PASSWORD:Auth-Token:Need 'x' c2VjcmV0LXRva2Vu", false},
         }) {
        SCOPED_TRACE(c.line);
        startRun();
        const auto opening = engine->peer->received();
        say(c.line + "\n");
        if (!c.stops) {
            EXPECT_EQ(r.stage(), "connecting");
            EXPECT_EQ(engine->lastError(), "");
            continue;
        }
        EXPECT_EQ(engine->lastError(), sentence);
        EXPECT_EQ(r.stage(), "disconnecting");
        ASSERT_TRUE(engine->peer->waitReceived("signal SIGTERM\n"));
        // What OpenVPN says about the question left open changes nothing.
        appendText(engine->logFile(),
                   "ERROR: could not read Private Key password from management interface\n"
                   "Exiting due to fatal error\n");
        say(">FATAL:could not read password\n");
        engine->peer->close();
        ASSERT_TRUE(runUntil([&] { return r.stage() == "disconnected"; }));
        EXPECT_EQ(engine->lastError(), sentence);
        // Nothing but the stop was sent: no password, no username.
        EXPECT_EQ(engine->peer->received(), opening + "signal SIGTERM\n");
    }
    // OpenVPN says this for a key that does not match its certificate too:
    // its own words stand, not the password sentence.
    startRun();
    appendText(engine->logFile(), "Cannot load private key file [[INLINE]]\n");
    say(">FATAL:Error: private key password verification failed\n");
    appendText(engine->logFile(), "Exiting due to fatal error\n");
    engine->peer->close();
    ASSERT_TRUE(runUntil([&] { return r.stage() == "disconnected"; }));
    EXPECT_TRUE(engine->lastError() == "Error: private key password verification failed" ||
                engine->lastError() == "Exiting due to fatal error")
        << engine->lastError();
    // A token for later logins is a credential: it stays out of the log.
    EXPECT_EQ(r.logsContaining("c2VjcmV0LXRva2Vu"), 0);
    EXPECT_EQ(r.logsContaining("MGMT >PASSWORD:Auth-Token:(hidden)"), 1);
}
