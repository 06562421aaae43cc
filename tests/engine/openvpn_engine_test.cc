// The engine against the real OpenVPN program: a node on 127.0.0.1 and the
// engine's own client, both with "dev null", started through this build's
// administrator helper and a pkexec stand-in. The user side of most of these
// runs as an unprivileged user, so that a permission mistake shows.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include "engine/vpn_engine.h"
#include "engine_recorder.h"
#include "openvpn/helper_protocol.h"
#include "scripted_platform_engine.h"
#include "support/loop.h"
#include "support/needs.h"
#include "support/openvpn_node.h"
#include "test_roles.h"

using namespace qel;
using test::EngineRecorder;
using test::OpenVpnNode;

namespace {

using Strings = std::vector<std::string>;

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string connectFailure(VpnEngine& engine, const std::string& profile) {
    try {
        test::runTask(engine.connect(profile), 60000);
    } catch (const EngineError& e) {
        return e.what();
    }
    return "(connect succeeded)";
}

}  // namespace

TEST(RealOpenVpn, ConnectsReportsBytesAndDisconnectsCleanly) {
    QEL_RUN_AS_NOBODY();
    OpenVpnNode node;
    EngineRecorder r;
    auto engine = r.engine(node.engineConfig());

    test::runTask(engine->connect(node.clientProfile()));
    EXPECT_EQ(r.stages, Strings{"connecting"});
    EXPECT_EQ(node.clientPids().size(), 1u);
    ASSERT_TRUE(test::runUntil([&] { return r.stage() == "connected"; }, 20000)) << node.nodeLog();
    const auto dir = r.sessionDir();
    EXPECT_EQ(dir.rfind("/run/tavrio-qel/session", 0), 0u) << dir;
    // OpenVPN read the profile and wrote its log where this user reads it.
    EXPECT_TRUE(test::runUntil([&] { return r.logsContaining("Initialization Sequence Completed") == 1; }, 2000));
    // The profile's own short wait for the exit notice is not raised to the cap.
    EXPECT_GE(r.logsContaining("explicit_exit_notification = 1"), 1);
    EXPECT_EQ(r.logsContaining("explicit_exit_notification = 2"), 0);
    ASSERT_TRUE(test::runUntil([&] { return r.bytes.size() >= 3; }, 10000));
    EXPECT_EQ(r.bytes[0].elapsed, "00:00:01");
    EXPECT_EQ(r.bytes[1].elapsed, "00:00:02");
    EXPECT_GT(r.bytes.back().received, r.bytes.front().received);
    EXPECT_GT(r.bytes.back().sent, r.bytes.front().sent);
    EXPECT_EQ(engine->ignoredOptions(), Strings{});

    test::runTask(engine->disconnect());
    EXPECT_EQ(r.stages, (Strings{"connecting", "connected", "disconnecting", "disconnected"}));
    EXPECT_EQ(engine->lastError(), "");
    EXPECT_FALSE(exists(dir)) << dir;
    EXPECT_TRUE(node.waitForNoClients());
    // OpenVPN's last words came through the log kept open.
    EXPECT_GE(r.logsContaining("process exiting"), 1);
}

TEST(RealOpenVpn, OptionsErrorEndsWithOpenVpnsOwnReason) {
    QEL_RUN_AS_NOBODY();
    OpenVpnNode node;
    EngineRecorder r;
    auto engine = r.engine(node.engineConfig());

    // An allowed directive with a missing argument: OpenVPN refuses it.
    auto message = connectFailure(*engine, node.clientProfile({.extraLines = "keepalive 10\n"}));
    EXPECT_NE(message.find("Options error"), std::string::npos) << message;
    EXPECT_NE(message.find("keepalive"), std::string::npos) << message;
    EXPECT_EQ(engine->lastError(), message);
    EXPECT_EQ(r.stages, (Strings{"connecting", "disconnected"}));
    EXPECT_TRUE(node.waitForNoClients());
}

TEST(RealOpenVpn, ForeignCaNeverConnectsKeepsOpenVpnsPauseAndTimesOut) {
    QEL_RUN_AS_NOBODY();
    // Over TCP a refused handshake restarts the client at once, which shows
    // whether OpenVPN's pause between attempts is kept.
    OpenVpnNode node(OpenVpnNode::Transport::Tcp);
    EngineRecorder r;
    auto config = node.engineConfig();
    config.connectTimeoutMs = 5000;
    auto engine = r.engine(config);

    test::runTask(engine->connect(node.clientProfile({.otherCa = true})));
    ASSERT_TRUE(test::runUntil([&] { return r.stage() == "disconnected"; }, 20000));
    EXPECT_EQ(r.stages, (Strings{"connecting", "disconnecting", "disconnected"}));
    EXPECT_EQ(engine->lastError(), "Timed out connecting to the VPN server.");
    EXPECT_GE(r.logsContaining("VERIFY ERROR"), 1);
    // Releasing every hold at once restarts about ten times a second; with
    // OpenVPN's own pause there are a handful of attempts in 5 seconds.
    EXPECT_LE(r.logsContaining("process restarting"), 6);
    EXPECT_LE(node.countInNodeLog("TCP connection established"), 7);
    EXPECT_EQ(r.logsContaining("MGMT >HOLD:"), 1);
    EXPECT_TRUE(node.waitForNoClients());
}

TEST(RealOpenVpn, KilledOpenVpnIsAnUnexpectedStop) {
    // Killing OpenVPN takes root: this one runs as the test process.
    QEL_NEEDS_ROOT("to kill OpenVPN");
    OpenVpnNode node;
    EngineRecorder r;
    auto engine = r.engine(node.engineConfig());
    test::runTask(engine->connect(node.clientProfile()));
    ASSERT_TRUE(test::runUntil([&] { return r.stage() == "connected"; }, 20000));
    const auto dir = r.sessionDir();

    auto pids = node.clientPids();
    ASSERT_EQ(pids.size(), 1u);
    kill(pids[0], SIGKILL);
    ASSERT_TRUE(test::runUntil([&] { return r.stage() == "disconnected"; }, 5000));
    EXPECT_EQ(engine->lastError(), "VPN engine stopped unexpectedly.");
    EXPECT_EQ(r.stages, (Strings{"connecting", "connected", "disconnected"}));
    EXPECT_FALSE(exists(dir)) << dir;
}

TEST(RealOpenVpn, KeyThatDoesNotMatchItsCertificateEndsWithOpenVpnsFailure) {
    QEL_RUN_AS_NOBODY();
    OpenVpnNode node;
    EngineRecorder r;
    auto engine = r.engine(node.engineConfig());

    try {
        test::runTask(engine->connect(node.clientProfile({.strayKey = true})));
    } catch (const EngineError&) {
        // OpenVPN may end before the management connection is made.
    }
    ASSERT_TRUE(test::runUntil([&] { return r.stage() == "disconnected"; }, 20000));
    // The FATAL notification and the log's fatal line arrive in either order;
    // the later one stays.
    const auto& error = engine->lastError();
    EXPECT_TRUE(error == "Error: private key password verification failed" ||
                error.find("Exiting due to fatal error") != std::string::npos)
        << error;
    EXPECT_TRUE(node.waitForNoClients());
}

TEST(RealOpenVpn, ASecondEngineOfTheUserHearsTheVpnIsInUseBeforeAnyPasswordPrompt) {
    QEL_NEEDS_ROOT("to start OpenVPN through the helper");
    OpenVpnNode node;
    EngineRecorder first;
    auto engine = first.engine(node.engineConfig());
    test::runTask(engine->connect(node.clientProfile()));
    ASSERT_TRUE(test::runUntil([&] { return first.stage() == "connected"; }, 20000)) << node.nodeLog();

    // The second window's password prompt leaves a mark when it runs.
    const auto mark = node.dir() + "/prompted";
    auto config = node.engineConfig();
    config.pkexec = node.writeScript("pkexec", "echo >> '" + mark + "'\nexec '" + config.pkexec + "' \"$@\"\n");
    EngineRecorder second;
    auto other = second.engine(config);
    EXPECT_EQ(connectFailure(*other, node.clientProfile()), vpn_helper::kInUse);
    EXPECT_EQ(second.stages, (Strings{"connecting", "disconnected"}));
    EXPECT_FALSE(exists(mark));
    EXPECT_EQ(node.clientPids().size(), 1u);
    EXPECT_EQ(first.stage(), "connected");

    // Once the first has let go, the second connects.
    test::runTask(engine->disconnect());
    test::runTask(other->connect(node.clientProfile()));
    EXPECT_TRUE(exists(mark));
    EXPECT_TRUE(test::runUntil([&] { return second.stage() == "connected"; }, 20000)) << other->lastError();
    test::runTask(other->disconnect());
}
