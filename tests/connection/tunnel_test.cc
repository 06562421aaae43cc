// The controller over the real engine and a real tunnel: an OpenVPN node
// with "dev tun" in a network namespace, the IP echo behind it (see
// support/netns_node.h). Real time; skipped, with the reason, where the
// machine cannot make namespaces or tun devices.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "connection_test_env.h"
#include "core/http.h"
#include "core/preferences.h"
#include "core/settings.h"
#include "support/loop.h"
#include "support/netns_node.h"

using namespace qel;
using namespace qel::test;

namespace {

// A request of the test's own. Like the app's IP checks it leaves no
// connection open: a kept-alive one would carry its old source address
// across the tunnel's coming and going, and the app's next check would
// reuse it.
HttpRequest echoRequest(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.timeoutMs = 5000;
    request.headers.emplace_back("Connection", "close");
    return request;
}

// What the echo service sees of this machine right now.
std::string echoSees(const NetnsNode& node) {
    HttpRequest request = echoRequest(node.echoUrl() + "/");
    auto reply = runTask(httpSend(std::move(request)));
    auto json = nlohmann::json::parse(reply.body, nullptr, false);
    return json.is_object() && json["ip"].is_string() ? json["ip"].get<std::string>() : "(" + reply.body + ")";
}

}  // namespace

TEST(ControllerOverTunnel, TrafficAndAddressGoThroughTheTunnel) {
    std::optional<NetnsNode> node;
    try {
        node.emplace();
    } catch (const NetnsUnavailable& e) {
        GTEST_SKIP() << "no real tunnel on this machine: " << e.what();
    }
    ServiceEnv env;
    const std::string runtime = env.dataHome() + "/runtime";
    g_mkdir_with_parents(runtime.c_str(), 0700);
    g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
    g_setenv("QEL_IP_ECHO_URL", node->echoUrl().c_str(), TRUE);
    Settings::reload();
    // The real helper in this machine's own network: never the block.
    Preferences::blockOutsideVpn.set(false);
    const EngineConfig config = NetnsNode::engineConfig();
    ConnectionController controller(configuredEngines(config));

    // Without the tunnel the echo is reached through the veth.
    ASSERT_EQ(echoSees(*node), node->vethAddress());
    Connector::init();
    ASSERT_TRUE(runUntil([&] { return Connector::realIp() == node->vethAddress(); }));

    const Profile profile =
        Profile::fromJson(Json{{"id", 1}, {"name", "Tunnel node"}, {"ovpn", node->clientProfile()}});
    spawn(Connector::connect(profile));
    ASSERT_TRUE(runUntil([] { return Connector::stage() == Stage::Connected; }, 30000)) << node->nodeLog();
    EXPECT_EQ(Connector::error(), "");
    // The first check, 2 s after the tunnel came up, already sees it; a
    // check that stalls instead (8 s) and only a later one sees it fails this.
    ASSERT_TRUE(runUntil([&] { return Connector::publicIp() == node->tunnelAddress(); }, 9000))
        << "public IP: " << Connector::publicIp();
    EXPECT_EQ(Connector::realIp(), node->vethAddress());
    EXPECT_EQ(echoSees(*node), node->tunnelAddress());

    // A download through the tunnel shows in the counters and the rates.
    constexpr std::int64_t kDownload = 4 << 20;
    const std::int64_t before = Connector::stats().bytesIn;
    HttpRequest download = echoRequest(node->echoUrl() + "/bytes/" + std::to_string(kDownload));
    download.maxBodyBytes = 2 * kDownload;
    auto reply = runTask(httpSend(std::move(download)));
    ASSERT_EQ(std::int64_t(reply.body.size()), kDownload);
    ASSERT_TRUE(runUntil([&] { return Connector::stats().bytesIn - before >= kDownload; }, 5000))
        << "bytes in grew by " << Connector::stats().bytesIn - before;
    const auto& history = Connector::downHistory();
    ASSERT_FALSE(history.empty());
    // 4 MiB within a few one-second reports, against a few dozen bytes a
    // second of keep-alive traffic.
    EXPECT_GT(*std::max_element(history.begin(), history.end()), 256.0);

    Connector::disconnect();
    ASSERT_TRUE(runUntil([] { return Connector::stage() == Stage::Disconnected; }, 10000));
    EXPECT_EQ(Connector::error(), "");
    // A fresh answer, well before the check's 8-second limit, after which a
    // stalled check would fall back to the stored address.
    ASSERT_TRUE(runUntil([&] { return Connector::publicIp() == node->vethAddress(); }, 6000))
        << "public IP: " << Connector::publicIp();
    EXPECT_EQ(echoSees(*node), node->vethAddress());
}
