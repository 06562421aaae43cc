// Restoring a real tunnel: the controller over the real engine and a real
// OpenVPN node on 127.0.0.1 (pkexec replaced by the stand-in), in real time.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include "connection/notifier.h"
#include "connection/reconnector.h"
#include "connection_test_env.h"
#include "core/preferences.h"
#include "core/settings.h"
#include "engine/vpn_engine.h"
#include "support/loop.h"
#include "support/needs.h"
#include "support/openvpn_node.h"

using namespace qel;
using namespace qel::test;

namespace {

class RealRestore : public ::testing::Test {
protected:
    RealRestore() {
        g_setenv("QEL_IP_ECHO_URL", echo.baseUrl().c_str(), TRUE);
        Settings::reload();
        // The real helper in this machine's own network: never the block.
        Preferences::blockOutsideVpn.set(false);
        echo.on("GET", "/", Reply::json(200, R"({"ip":"198.51.100.1"})"));
    }
    void SetUp() override { QEL_NEEDS_ROOT("to start OpenVPN through the helper"); }

    // The node, and a profile for it with extra client lines.
    void start(OpenVpnNode::Transport transport, const std::string& extraLines = "") {
        node = std::make_unique<OpenVpnNode>(transport);
        const std::string runtime = node->dir() + "/runtime";
        mkdir(runtime.c_str(), 0700);
        g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
        profile = Profile::fromJson(
            Json{{"id", 1}, {"name", "Node"}, {"ovpn", node->clientProfile({.extraLines = extraLines})}});
    }

    void connect() {
        spawn(Connector::connect(*profile));
        ASSERT_TRUE(runUntil([] { return Connector::stage() == Stage::Connected; }, 30000)) << node->nodeLog();
        ASSERT_EQ(node->clientPids().size(), 1u);
    }

    ServiceEnv env;
    FakeService echo;
    ConnectionController controller{configuredEngines(OpenVpnNode::engineConfig())};
    std::unique_ptr<OpenVpnNode> node;
    std::optional<Profile> profile;
    Reconnector reconnector{[] { return true; }, {}, Reconnector::Timing{.backoffMs = 200, .settleMs = 1000}};
    std::vector<Notice> sent;
    Notifier notifier{reconnector, [] { return true; }, [this](const Notice& n) { sent.push_back(n); }};
};

std::vector<Notice::Kind> kinds(const std::vector<Notice>& notices) {
    std::vector<Notice::Kind> out;
    for (auto& n : notices) out.push_back(n.kind);
    return out;
}

}  // namespace

TEST_F(RealRestore, ANodeThatDiesAndComesBackIsReconnectedWithOneDropNotice) {
    // Over UDP only the pings tell the client that the node is gone: after
    // 4 s instead of 10. (Shorter is too tight for a tunnel just restored.)
    start(OpenVpnNode::Transport::Udp, "ping-restart 4\n");
    connect();
    const auto pid = node->clientPids();
    Recorder<Stage> stages(Connector::stage);

    node->kill();
    ASSERT_TRUE(runUntil([] { return Connector::stage() == Stage::Connecting; }, 15000));
    EXPECT_EQ(reconnector.status(), "Reconnecting (attempt 1)…");
    node->restart();
    ASSERT_TRUE(runUntil([] { return Connector::stage() == Stage::Connected; }, 30000)) << node->nodeLog();

    EXPECT_EQ(stages.plain(), (std::vector<Stage>{Stage::Connecting, Stage::Connected}));
    EXPECT_EQ(node->clientPids(), pid);  // the same OpenVPN: no new password prompt
    EXPECT_EQ(reconnector.status(), "");
    // The notice of the restored tunnel names the place, which may take a
    // moment; then nothing more comes.
    ASSERT_TRUE(runUntil([&] { return sent.size() >= 3; }, 10000));
    runFor(300);
    using K = Notice::Kind;
    EXPECT_EQ(kinds(sent), (std::vector<K>{K::Connected, K::Dropped, K::Connected}));

    // The user's disconnect afterwards says nothing.
    Connector::disconnect();
    ASSERT_TRUE(runUntil([] { return Connector::stage() == Stage::Disconnected; }, 10000));
    runFor(300);
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_TRUE(node->waitForNoClients());
}

// Over TCP: a point-to-point UDP node keeps waiting for the restarted
// client's old address until its own ping-restart (10 s).
TEST_F(RealRestore, ANetworkChangeRestartsTheTunnelOnceOverTheManagementConnection) {
    start(OpenVpnNode::Transport::Tcp);
    connect();
    const auto pid = node->clientPids();
    const int handshakes = node->countInNodeLog("Peer Connection Initiated");
    runFor(1200);  // past the tunnel's own changes
    Recorder<Stage> stages(Connector::stage);

    reconnector.networkChanged(true);
    reconnector.networkChanged(true);
    ASSERT_TRUE(runUntil([] { return Connector::stage() == Stage::Connecting; }, 5000));
    ASSERT_TRUE(runUntil([] { return Connector::stage() == Stage::Connected; }, 30000)) << node->nodeLog();
    // The restored tunnel's own change does not start another round.
    reconnector.networkChanged(true);
    runFor(1500);

    EXPECT_EQ(stages.plain(), (std::vector<Stage>{Stage::Connecting, Stage::Connected})) << node->nodeLog();
    EXPECT_EQ(node->clientPids(), pid);
    EXPECT_EQ(node->countInNodeLog("Peer Connection Initiated"), handshakes + 1);
    using K = Notice::Kind;
    EXPECT_EQ(kinds(sent), (std::vector<K>{K::Connected, K::Connected}));  // no drop for a restore of our own
}
