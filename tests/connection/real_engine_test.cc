// The controller over the real engine and two real OpenVPN nodes on
// 127.0.0.1 (both ends "dev null", pkexec replaced by a stand-in that runs
// the command directly), in real time.

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Each node its own id: the controller knows profiles by id.
Profile nodeProfile(int id, const std::string& name, const OpenVpnNode& node) {
    return Profile::fromJson(Json{{"id", id}, {"name", name}, {"ovpn", node.clientProfile()}});
}

// The rate of one report must be its counter's growth over the time since
// the report before: about one second apart, and never more than 1.5 s.
void expectRatesFromCounters(const std::vector<Stats>& reports) {
    for (std::size_t i = 1; i < reports.size(); ++i) {
        const double grown = double(reports[i].bytesIn - reports[i - 1].bytesIn) / 1024.0;
        EXPECT_GE(reports[i].bytesIn, reports[i - 1].bytesIn);
        EXPECT_LE(reports[i].downRate, grown / 0.5) << "report " << i;
        EXPECT_GE(reports[i].downRate, grown / 1.5) << "report " << i;
    }
}

}  // namespace

TEST(ControllerOverOpenVpn, ConnectsCountsSwitchesAndDisconnects) {
    QEL_NEEDS_ROOT("to start OpenVPN through the helper");
    ServiceEnv env;
    FakeService echo;
    OpenVpnNode first;
    OpenVpnNode second;
    const std::string runtime = first.dir() + "/runtime";
    mkdir(runtime.c_str(), 0700);
    g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
    g_setenv("QEL_IP_ECHO_URL", echo.baseUrl().c_str(), TRUE);
    Settings::reload();

    // Both nodes' clients start through the first node's stand-in, so that
    // it sees every OpenVPN client of the test.
    // The real helper in this machine's own network: never the block.
    Preferences::blockOutsideVpn.set(false);
    const EngineConfig config = first.engineConfig();
    ConnectionController controller(configuredEngines(config));

    // The own address, then the tunnel's.
    echo.on("GET", "/", Reply::json(200, R"({"ip":"198.51.100.1"})"));
    Connector::init();
    ASSERT_TRUE(runUntil([] { return Connector::realIp() == "198.51.100.1"; }));
    echo.on("GET", "/", Reply::json(200, R"({"ip":"203.0.113.7"})"));

    const Profile a = nodeProfile(1, "First node", first);
    const Profile b = nodeProfile(2, "Second node", second);
    Recorder<Stage> stages(Connector::stage);
    Recorder<Stats> stats(Connector::stats);

    spawn(Connector::connect(a));
    ASSERT_TRUE(runUntil([] { return Connector::stage() == Stage::Connected; }, 30000)) << first.nodeLog();
    EXPECT_TRUE(Connector::isActive(a));
    EXPECT_EQ(Connector::serverAddress(), "127.0.0.1:" + std::to_string(first.port()));
    EXPECT_EQ(Connector::error(), "");

    // Reports once a second; the "connected" reset makes the first one a rate of 0.
    stats.values.clear();
    ASSERT_TRUE(runUntil([&] { return stats.values.size() >= 4; }, 10000));
    auto reports = stats.plain();
    EXPECT_EQ(reports[0].duration, "00:00:01");
    EXPECT_EQ(reports[1].duration, "00:00:02");
    EXPECT_DOUBLE_EQ(reports[0].downRate, 0.0);
    EXPECT_GT(reports.back().bytesIn, reports.front().bytesIn);
    EXPECT_GT(reports.back().bytesOut, reports.front().bytesOut);
    expectRatesFromCounters(reports);
    bool someRate = false;
    for (auto& r : reports) someRate = someRate || r.downRate > 0;
    EXPECT_TRUE(someRate);
    EXPECT_EQ(Connector::downHistory().size(), reports.size());
    EXPECT_EQ(Connector::downHistory().back(), reports.back().downRate);

    ASSERT_TRUE(runUntil([] { return Connector::publicIp() == "203.0.113.7"; }, 10000));
    EXPECT_EQ(Connector::realIp(), "198.51.100.1");

    // Switch to the second node: the first stops, one second of pause, then the second starts.
    stages.values.clear();
    spawn(Connector::connect(b));
    ASSERT_TRUE(runUntil([] { return Connector::stage() == Stage::Disconnected; }, 10000));
    EXPECT_EQ(Connector::stats(), Stats{});
    EXPECT_TRUE(Connector::downHistory().empty());
    EXPECT_TRUE(Connector::upHistory().empty());
    EXPECT_FALSE(Connector::isActive(a));
    ASSERT_TRUE(runUntil([] { return Connector::stage() == Stage::Connected; }, 30000)) << second.nodeLog();
    ASSERT_EQ(stages.plain(),
              (std::vector<Stage>{Stage::Disconnecting, Stage::Disconnected, Stage::Connecting, Stage::Connected}));
    EXPECT_GE(stages.values[2].first - stages.values[1].first, 1000);
    EXPECT_TRUE(Connector::isActive(b));
    EXPECT_EQ(Connector::serverAddress(), "127.0.0.1:" + std::to_string(second.port()));
    EXPECT_EQ(Connector::error(), "");
    EXPECT_EQ(first.clientPids().size(), 1u);  // the first client is gone, the second runs

    stats.values.clear();
    ASSERT_TRUE(runUntil([&] { return stats.values.size() >= 2; }, 10000));
    EXPECT_GT(Connector::stats().bytesIn, 0);

    Connector::disconnect();
    ASSERT_TRUE(runUntil([] { return Connector::stage() == Stage::Disconnected; }, 10000));
    EXPECT_EQ(Connector::stats(), Stats{});
    EXPECT_TRUE(Connector::downHistory().empty());
    EXPECT_TRUE(Connector::upHistory().empty());
    EXPECT_FALSE(Connector::isActive(b));
    EXPECT_EQ(Connector::error(), "");
    EXPECT_TRUE(first.waitForNoClients());
}
