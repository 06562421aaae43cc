// The engine against the real OpenVPN program: a node on 127.0.0.1 and the
// engine's own client, both with "dev null", started through a stand-in for
// pkexec.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include "engine/vpn_engine.h"
#include "engine_recorder.h"
#include "scripted_engine.h"
#include "support/loop.h"
#include "support/openvpn_node.h"

using namespace qel;
using test::EngineRecorder;
using test::OpenVpnNode;

namespace {

using Strings = std::vector<std::string>;

// Session directories go below a base of the test's own.
std::string useRuntimeDir(const std::string& path) {
    mkdir(path.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    return path + "/tavrio";
}

// Entries of a directory; none when it is missing.
Strings entries(const std::string& dir) {
    Strings names;
    if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
        while (const char* name = g_dir_read_name(d)) names.push_back(name);
        g_dir_close(d);
    }
    return names;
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

TEST(RealOpenVpn, ConnectsReportsBytesAndDisconnectsCleanlyThroughAQuotedPath) {
    OpenVpnNode node;
    // A home directory with an apostrophe: OpenVPN must still get every path unchanged.
    auto tavrio = useRuntimeDir(node.dir() + "/it's mine");
    EngineRecorder r;
    auto engine = r.engine(node.engineConfig());

    test::runTask(engine->connect(node.clientProfile()));
    EXPECT_EQ(r.stages, Strings{"connecting"});
    EXPECT_NE(node.lastCommand().find("/it'\\''s mine/tavrio/session"), std::string::npos) << node.lastCommand();
    ASSERT_EQ(entries(tavrio).size(), 1u);
    EXPECT_EQ(node.clientPids().size(), 1u);

    ASSERT_TRUE(test::runUntil([&] { return r.stage() == "connected"; }, 20000)) << node.nodeLog();
    // OpenVPN read the profile and wrote its log where it was told.
    EXPECT_TRUE(test::runUntil([&] { return r.logsContaining("Initialization Sequence Completed") == 1; }, 2000));
    ASSERT_TRUE(test::runUntil([&] { return r.bytes.size() >= 3; }, 10000));
    EXPECT_EQ(r.bytes[0].elapsed, "00:00:01");
    EXPECT_EQ(r.bytes[1].elapsed, "00:00:02");
    EXPECT_GT(r.bytes.back().received, r.bytes.front().received);
    EXPECT_GT(r.bytes.back().sent, r.bytes.front().sent);

    test::runTask(engine->disconnect());
    EXPECT_EQ(r.stages, (Strings{"connecting", "connected", "disconnecting", "disconnected"}));
    EXPECT_EQ(engine->lastError(), "");
    EXPECT_EQ(entries(tavrio), Strings{});
    EXPECT_TRUE(node.waitForNoClients());
}

TEST(RealOpenVpn, UnknownOptionEndsWithOpenVpnsOwnReason) {
    OpenVpnNode node;
    auto tavrio = useRuntimeDir(node.dir() + "/runtime");
    EngineRecorder r;
    auto engine = r.engine(node.engineConfig());

    auto message = connectFailure(*engine, node.clientProfile({.extraLines = "qel-no-such-option 1\n"}));
    EXPECT_NE(message.find("Options error"), std::string::npos) << message;
    EXPECT_NE(message.find("qel-no-such-option"), std::string::npos) << message;
    EXPECT_EQ(engine->lastError(), message);
    EXPECT_EQ(r.stages, (Strings{"connecting", "disconnected"}));
    EXPECT_EQ(entries(tavrio), Strings{});
    EXPECT_TRUE(node.clientPids().empty());
}

TEST(RealOpenVpn, ForeignCaNeverConnectsKeepsOpenVpnsPauseAndTimesOut) {
    // Over TCP a refused handshake restarts the client at once, which shows
    // whether OpenVPN's pause between attempts is kept.
    OpenVpnNode node(OpenVpnNode::Transport::Tcp);
    useRuntimeDir(node.dir() + "/runtime");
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
    OpenVpnNode node;
    auto tavrio = useRuntimeDir(node.dir() + "/runtime");
    EngineRecorder r;
    auto engine = r.engine(node.engineConfig());
    test::runTask(engine->connect(node.clientProfile()));
    ASSERT_TRUE(test::runUntil([&] { return r.stage() == "connected"; }, 20000));

    auto pids = node.clientPids();
    ASSERT_EQ(pids.size(), 1u);
    kill(pids[0], SIGKILL);
    ASSERT_TRUE(test::runUntil([&] { return r.stage() == "disconnected"; }, 5000));
    EXPECT_EQ(engine->lastError(), "VPN engine stopped unexpectedly.");
    EXPECT_EQ(r.stages, (Strings{"connecting", "connected", "disconnected"}));
    EXPECT_EQ(entries(tavrio), Strings{});
}

TEST(RealOpenVpn, ProfileScriptsAreDroppedAndNeverRun) {
    OpenVpnNode node;
    useRuntimeDir(node.dir() + "/runtime");
    auto marker = node.dir() + "/script-ran";
    auto script = node.writeScript("hook.sh", "echo \"$script_type\" >> '" + marker + "'\nexit 0\n");
    // Spellings that OpenVPN takes for a directive, and a block that a line
    // longer than OpenVPN's 255-byte buffer closes early (a filter that reads
    // whole lines would think it lasts until the "</ca>" of the node's real
    // CA block, which follows and replaces this one).
    const std::string lines = "script-security 2\nup " + script + "\n  --route-up\t" + script +
                              "\nsetenv opt tls-verify " + script + "\n\"--down\" '" + script + "'\n<ca>\n" +
                              std::string(255, 'A') + "</ca>\nscript-security 2\nipchange " + script + "\n";
    EngineRecorder r;
    auto engine = r.engine(node.engineConfig());

    test::runTask(engine->connect(node.clientProfile({.extraLines = lines})));
    ASSERT_TRUE(test::runUntil([&] { return r.stage() == "connected"; }, 20000)) << node.nodeLog();
    for (const char* directive : {"up", "route-up", "tls-verify", "down", "ipchange"})
        EXPECT_EQ(r.logsContaining(std::string("Ignored option: ") + directive), 1) << directive;
    EXPECT_EQ(r.logsContaining("Ignored option: script-security"), 2);
    test::runTask(engine->disconnect());
    EXPECT_EQ(engine->lastError(), "");
    EXPECT_FALSE(g_file_test(marker.c_str(), G_FILE_TEST_EXISTS)) << test::fileText(marker);
}

TEST(RealOpenVpn, KeyThatDoesNotMatchItsCertificateEndsWithOpenVpnsFailure) {
    OpenVpnNode node;
    auto tavrio = useRuntimeDir(node.dir() + "/runtime");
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
    EXPECT_EQ(entries(tavrio), Strings{});
    EXPECT_TRUE(node.waitForNoClients());
}
