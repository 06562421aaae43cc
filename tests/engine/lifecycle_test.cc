// Start failures, log watching, the unanswered socket and the quit hook, with
// scripted platform operations.

#include <gtest/gtest.h>

#include "core/exit_hooks.h"
#include "scripted_run.h"

using namespace qel;
using namespace qel::test;

namespace {

using Strings = std::vector<std::string>;

// OpenVPN's own log lines, without the engine's notes.
Strings plainLogs(const EngineRecorder& r) {
    Strings lines;
    // The notes are told apart by their opening words alone, so a filtered list can be compared
    // exactly, in order and count.
    for (const auto& line : r.logs)
        if (!line.starts_with("MGMT ") && !line.starts_with("Session directory: ")) lines.push_back(line);
    return lines;
}

}  // namespace

// The launcher runs after "connecting" is reported. However it fails, connect() must throw the
// same text that lastError() keeps, go back to "disconnected" and remove the session directory.
TEST_F(ScriptedRun, LauncherFailuresEndTheStartWithTheirMessage) {
    struct Case {
        EngineScript::Launch launch;
        std::string failure;
        std::string openVpnSaid;  // what "OpenVPN" logged before the launcher failed
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {EngineScript::Launch::Fail, "Administrator password was not given.", "",
              "Administrator password was not given."},
             {EngineScript::Launch::Fail, "The administrator password was not accepted.", "",
              "The administrator password was not accepted."},
             // OpenVPN refused the profile: its own reason beats the exit status.
             {EngineScript::Launch::Fail, "Could not start the VPN engine",
              "2026-01-01 Options error: Unrecognized option or missing parameter(s) in session.ovpn:3: bogus\n",
              "2026-01-01 Options error: Unrecognized option or missing parameter(s) in session.ovpn:3: bogus"},
             {EngineScript::Launch::Throw, "", "",
              "Could not start the VPN engine: Failed to execute child process (No such file)"},
         }) {
        EngineRecorder rec;
        auto s = script();
        s.launch = c.launch;
        s.failure = c.failure;
        // Written before the launcher gives its result, so the reason is already in the log when
        // the engine looks for one.
        s.onStart = [&](const std::string& dir) { appendText(dir + "/openvpn.log", c.openVpnSaid); };
        ScriptedPlatformEngine eng(rec, s);
        // Stays empty if connect() does not throw. Every case expects some text, so a missing
        // exception fails the comparison below.
        std::string message;
        try {
            test::runTask(eng.connect(kProfile));
        } catch (const EngineError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.expected);
        EXPECT_EQ(eng.lastError(), c.expected);
        EXPECT_EQ(rec.stages, (Strings{"connecting", "disconnected"})) << c.expected;
        EXPECT_FALSE(g_file_test(eng.dir.c_str(), G_FILE_TEST_EXISTS)) << c.expected;
        // A launcher that reported a failure is released once; one that threw never got going, so
        // there is nothing to release.
        EXPECT_EQ(eng.releases(), c.launch == EngineScript::Launch::Throw ? 0 : 1) << c.expected;
        if (!c.openVpnSaid.empty()) {
            // The log is still read after a failed start, and its line is reported once, without
            // the newline.
            EXPECT_EQ(plainLogs(rec), Strings{c.expected});
        }
    }
}

TEST_F(ScriptedRun, NoOpenVpnProgram) {
    auto s = script();
    s.openVpn.reset();
    start(s);
    EXPECT_EQ(outcome(), "VPN engine not found. Install it with: sudo apt install openvpn");
    EXPECT_EQ(engine->lastError(), "VPN engine not found. Install it with: sudo apt install openvpn");
    // The program is looked for before "connecting" is reported, so that stage is absent here, and
    // no launch is requested.
    EXPECT_EQ(r.stages, Strings{"disconnected"});
    EXPECT_TRUE(engine->requests.empty());
}

TEST_F(ScriptedRun, MalformedProfileIsRefusedBeforeAnythingRunsAsAdministrator) {
    // The first profile has a line of 255 characters, 256 with its newline. The second has a NUL
    // at offset 29; it needs the explicit length, because a string built from a bare literal would
    // end at the NUL.
    for (const auto& profile : {"client\n#" + std::string(254, 'x') + "\nremote 127.0.0.1 1194\n",
                                std::string("client\nremote 127.0.0.1 1194\n\0up /tmp/x\n", 37)}) {
        EngineRecorder rec;
        ScriptedPlatformEngine eng(rec, script());
        std::string message;
        try {
            test::runTask(eng.connect(profile));
        } catch (const EngineError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "The VPN profile is malformed and was not used.");
        EXPECT_EQ(eng.lastError(), message);
        EXPECT_EQ(rec.stages, (Strings{"connecting", "disconnected"}));
        // Unlike a missing program, a bad profile is found after "connecting", but still before a
        // launch is requested.
        EXPECT_TRUE(eng.requests.empty());
        EXPECT_EQ(eng.ignoredOptions(), Strings{});
    }
}

// The launch succeeds but nothing answers on the socket. Time moves only through the scripted
// clock, so the attempts can be counted by their pauses.
TEST_F(ScriptedRun, SocketThatNeverAnswersIsTriedTwentyTimes) {
    struct Case {
        std::string logged;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {"", "Could not reach the VPN engine."},
             {"x Exiting due to fatal error\n", "x Exiting due to fatal error"},
         }) {
        EngineRecorder rec;
        auto s = script();
        s.launch = EngineScript::Launch::Silent;
        s.onStart = [&](const std::string& dir) { appendText(dir + "/openvpn.log", c.logged); };
        ScriptedPlatformEngine eng(rec, s);
        auto result = share(eng.connect(kProfile));
        // Each refused attempt is followed by a 500 ms pause; the log poll and
        // the connect timeout are the other two timers.
        auto paused = [&] { return runUntil([&] { return clock.pendingTimers() == 3; }); };
        // Twenty attempts have nineteen pauses between them, 19 x 500 = 9500 ms of scripted time.
        // Waiting for the third timer before each advance makes sure the attempt has been refused
        // and its pause has begun.
        for (int pause = 1; pause <= 19; ++pause) {
            ASSERT_TRUE(paused()) << "pause " << pause;
            EXPECT_FALSE(result.done());
            clock.advance(500);
        }
        // The clock is not advanced again: the twentieth refusal must end the connect by itself. A
        // twentieth pause would leave this wait to time out.
        ASSERT_TRUE(runUntil([&] { return result.done(); }));
        ASSERT_TRUE(result.failed());
        try {
            result.get();
        } catch (const EngineError& e) {
            // A fatal line in OpenVPN's log takes the place of the general message. failed() was
            // checked above, so get() does throw.
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
        EXPECT_EQ(eng.lastError(), c.expected);
        EXPECT_EQ(rec.stages, (Strings{"connecting", "disconnected"}));
        // The administrator side was told to stop the OpenVPN nobody reached.
        EXPECT_EQ(eng.releases(), 1);
        EXPECT_FALSE(g_file_test(eng.dir.c_str(), G_FILE_TEST_EXISTS));
    }
}

// A stop while OpenVPN runs but its socket has not answered yet: the user
// asked, so the connect ends without a failure to tell.
TEST_F(ScriptedRun, AStopBeforeTheSocketAnswersIsNoFailure) {
    auto s = script();
    s.launch = EngineScript::Launch::Silent;
    start(s);
    ASSERT_TRUE(runUntil([&] { return clock.pendingTimers() == 3; }));  // paused after the first attempt
    auto stopping = share(engine->disconnect());
    // The connect is still in its pause when the stop arrives; this lets the pause run out so that
    // both tasks can end.
    clock.advance(500);
    ASSERT_TRUE(runUntil([&] { return connecting->done() && stopping.done(); }));
    EXPECT_EQ(engine->lastError(), "");
    EXPECT_EQ(r.stages, (Strings{"connecting", "disconnecting", "disconnected"}));
    EXPECT_EQ(engine->releases(), 1);
}

TEST_F(ScriptedRun, LogLinesArriveWholeTrimmedAndTheLastFailureStays) {
    startRun();
    const auto log = engine->logFile();
    auto poll = [&] {
        // One step of the log poll; the loop must then run for the new lines to be delivered.
        clock.advance(500);
        settle(100);
    };

    // Without a line end the text is held back, and the next poll joins the rest to it.
    appendText(log, "first half");
    poll();
    EXPECT_EQ(plainLogs(r), Strings{});
    appendText(log, " second half\r\n");
    poll();
    EXPECT_EQ(plainLogs(r), Strings{"first half second half"});

    // A lone carriage return ends a line too, blank lines are skipped, and a byte that is not
    // valid UTF-8 becomes U+FFFD (EF BF BD).
    appendText(log, "one\rtwo\n\n   three \t\nbad \xff byte\n");
    poll();
    EXPECT_EQ(plainLogs(r), (Strings{"first half second half", "one", "two", "three", "bad \xEF\xBF\xBD byte"}));
    EXPECT_EQ(engine->lastError(), "");

    struct Case {
        std::string lines;
        std::string lastError;
    };
    // The cases share one engine, so order matters: the ordinary line at the end must leave the
    // message of the case before it. Of two failures in one poll the later wins, and AUTH_FAILED
    // beats "Options error" on the same line.
    for (const auto& c : std::vector<Case>{
             {"x AUTH_FAILED,Auth failed\n", "Authentication failed."},
             {"a Options error: first\nb Exiting due to fatal error\n", "b Exiting due to fatal error"},
             {"c Cannot open TUN/TAP dev /dev/net/tun\n", "c Cannot open TUN/TAP dev /dev/net/tun"},
             {"d Cannot allocate TUN/TAP dev dynamically\n", "d Cannot allocate TUN/TAP dev dynamically"},
             {"e AUTH_FAILED Options error\n", "Authentication failed."},
             {"f an ordinary line\n", "Authentication failed."},
         }) {
        appendText(log, c.lines);
        poll();
        EXPECT_EQ(engine->lastError(), c.lastError) << c.lines;
    }
}

TEST_F(ScriptedRun, QuitWaitsUntilTheEngineHasStopped) {
    EXPECT_EQ(ExitHooks::count(), 0u);
    startRun();
    EXPECT_EQ(ExitHooks::count(), 1u);

    auto quit = share(ExitHooks::runAll());
    ASSERT_TRUE(engine->peer->waitReceived("signal SIGTERM\n"));
    // Gives the quit a chance to finish too early: sending the signal is not enough, it must wait
    // for the socket to close.
    settle();
    EXPECT_FALSE(quit.done());
    // Plays OpenVPN's exit, which the engine notices by its management connection closing.
    engine->peer->close();
    ASSERT_TRUE(runUntil([&] { return quit.done(); }));
    EXPECT_EQ(r.stage(), "disconnected");

    // One hook per engine, however often it connects; it goes with the engine.
    connecting = share(engine->connect(kProfile));
    ASSERT_TRUE(runUntil([&] { return connecting->done(); }));
    EXPECT_EQ(outcome(), "");
    EXPECT_EQ(ExitHooks::count(), 1u);
    engine.reset();
    EXPECT_EQ(ExitHooks::count(), 0u);
}
