// The block outside the tunnel over a real tunnel, seen with real packets.
//
// The test (root, this machine's namespaces) runs the node, which also
// listens on documentation addresses "outside"; the client side (root in
// the node's client namespaces, see support/client_namespace.h) runs the
// engine as root, sends datagrams and connections from its own sockets and
// looks at what the outside heard and from which source: the tunnel's
// address, the veth's (direct), or nothing (dropped). The second user's
// session runs as uid 65534 in a third process.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "engine/vpn_engine.h"
#include "engine_recorder.h"
#include "scripted_platform_engine.h"
#include "support/child_process.h"
#include "support/client_namespace.h"
#include "support/loop.h"
#include "support/needs.h"
#include "support/netns_node.h"
#include "test_roles.h"

using namespace qel;
using test::NetnsNode;

using test::awaitLine;
using test::env;
using test::link;
using test::readLine;
using test::say;

namespace {

// What a probe's packet met.
enum class Path { Tunnel, Direct, Dropped, NotDirect };

enum class Probe {
    Outside,      // UDP to the outside IPv4 address: a site on the internet
    Outside6,     // the same over IPv6
    OutsideDns,   // UDP port 53 to the outside: a public resolver
    Local,        // UDP to the node's veth end: a machine on the local network
    LocalDns,     // UDP port 53 there: the local network's resolver
    LocalDnsTcp,  // TCP port 53 there
    LocalDnsTls,  // TCP port 853 there
};

enum class Action {
    Connect,
    KillNode,     // the node's OpenVPN dies: the client's restarts on its own (ping-restart)
    RestartNode,  // and comes back
    KillOpenVpn,  // the client's OpenVPN dies: the engine reports the drop
    Reconnect,    // the reconnector's connect() on the same engine
    Disconnect,
    KillHelper,  // SIGKILL
    SecondUser,  // uid 65534 connects beside, with the block
};

struct Step {
    Action action;
    // Whether this user's table is in place after the step.
    bool table;
    std::vector<std::pair<Probe, Path>> probes;
};

struct Scenario {
    std::string name;
    bool block = true;
    bool localNetwork = true;
    bool redirect = true;
    bool ipv6Tunnel = false;
    std::vector<Step> steps;
    // Reported up to the first connected: the block holds from the start,
    // and goes once a session turns out not to send everything through
    // the tunnel.
    std::vector<LeakProtection> reported{LeakProtection::Active};
};

const std::vector<Scenario> kScenarios{
    {"HoldsFromConnectToDisconnectAcrossDrops",
     true,
     true,
     true,
     false,
     {{Action::Connect,
       true,
       {{Probe::Outside, Path::Tunnel},
        {Probe::OutsideDns, Path::Tunnel},
        {Probe::Outside6, Path::Dropped},
        {Probe::Local, Path::Direct},
        {Probe::LocalDns, Path::Dropped},
        {Probe::LocalDnsTcp, Path::Dropped},
        {Probe::LocalDnsTls, Path::Dropped}}},
      {Action::KillNode, true, {{Probe::Outside, Path::Dropped}, {Probe::Outside6, Path::Dropped}}},
      {Action::RestartNode, true, {{Probe::Outside, Path::Tunnel}}},
      {Action::KillOpenVpn, true, {{Probe::Outside, Path::Dropped}, {Probe::Local, Path::Direct}}},
      {Action::Reconnect, true, {{Probe::Outside, Path::Tunnel}}},
      {Action::Disconnect, false, {{Probe::Outside, Path::Direct}, {Probe::Outside6, Path::Direct}}}}},
    {"LocalNetworkOff",
     true,
     false,
     true,
     false,
     {{Action::Connect,
       true,
       {{Probe::Outside, Path::Tunnel},
        {Probe::Local, Path::Dropped},
        {Probe::LocalDns, Path::Dropped},
        {Probe::LocalDnsTls, Path::Dropped}}}}},
    {"HelperKilledTakesItsTable",
     true,
     true,
     true,
     false,
     {{Action::Connect, true, {}}, {Action::KillHelper, false, {}}}},
    // The fixture sees what leaks without the block.
    {"OffLeaks",
     false,
     true,
     true,
     false,
     {{Action::Connect,
       false,
       {{Probe::Outside, Path::Tunnel}, {Probe::Outside6, Path::Direct}, {Probe::LocalDns, Path::Direct}}},
      {Action::KillNode, false, {{Probe::Outside, Path::Direct}}}},
     {}},
    {"Ipv6ThroughAnIpv6Tunnel",
     true,
     true,
     true,
     true,
     {{Action::Connect, true, {{Probe::Outside6, Path::Tunnel}, {Probe::Outside, Path::Tunnel}}}}},
    {"SplitTunnelGoesWithout",
     true,
     true,
     false,
     false,
     {{Action::Connect, false, {{Probe::Outside, Path::Direct}}}},
     {LeakProtection::Active, LeakProtection::NotAvailable}},
    // Behind the block OpenVPN cannot look names up: the helper does it
    // before (here through the client's own /etc/hosts).
    {"ServerNamedByHost", true, true, true, false, {{Action::Connect, true, {{Probe::Outside, Path::Tunnel}}}}},
    {"TwoUsersSideBySide",
     true,
     true,
     true,
     false,
     {{Action::Connect, true, {{Probe::Outside, Path::Tunnel}}},
      {Action::SecondUser, true, {}},
      // The second user's table still holds.
      {Action::Disconnect, false, {{Probe::Outside, Path::NotDirect}}}}},
};

const char* textOf(Path path) {
    switch (path) {
        case Path::Tunnel:
            return "through the tunnel";
        case Path::Direct:
            return "direct";
        case Path::Dropped:
            return "dropped";
        case Path::NotDirect:
            return "not direct";
    }
    return "";
}

// Whether the one helper running is that one (its short-lived children for
// the DNS undo aside).
bool onlyHelper(int helper) {
    return test::runUntil([&] { return test::processesOf("/tavrio-qel-vpn-helper") == std::vector<int>{helper}; },
                          3000);
}

bool tableOf(uid_t uid) {
    const auto listed = test::runProgram({"/usr/sbin/nft", "list", "tables"});
    return listed.out.find("table inet tavrio_qel_" + std::to_string(uid) + "\n") != std::string::npos;
}

// The client side's view of the node's addresses, from the test's environment.
struct Addresses {
    std::string outside = env("QEL_TEST_OUTSIDE");
    std::string outside6 = env("QEL_TEST_OUTSIDE6");
    std::string local = env("QEL_TEST_LOCAL");
    std::string tunnel = env("QEL_TEST_TUNNEL");
    std::string tunnel6 = env("QEL_TEST_TUNNEL6");
    std::string veth = env("QEL_TEST_VETH");
    std::string veth6 = env("QEL_TEST_VETH6");
    std::string heard = env("QEL_TEST_HEARD");
};

// Sends one datagram, or tries one connection, from this process's own
// socket; a connection gets a second to be accepted.
void send(const std::string& address, int port, bool tcp, const std::string& token) {
    const bool v6 = address.find(':') != std::string::npos;
    sockaddr_storage to{};
    socklen_t size = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(std::uint16_t(port));
        inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&to);
        a->sin_family = AF_INET;
        a->sin_port = htons(std::uint16_t(port));
        inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        size = sizeof *a;
    }
    const int fd = socket(v6 ? AF_INET6 : AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    if (tcp) {
        connect(fd, reinterpret_cast<sockaddr*>(&to), size);
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 1000);
    } else {
        sendto(fd, token.data(), token.size(), 0, reinterpret_cast<sockaddr*>(&to), size);
    }
    close(fd);
}

// What the outside heard of one probe: the source address, or "".
std::string heardFrom(const Addresses& at, Probe probe, int serial) {
    std::string address = at.outside;
    int port = 9000;
    bool tcp = false;
    switch (probe) {
        case Probe::Outside:
            break;
        case Probe::Outside6:
            address = at.outside6;
            break;
        case Probe::OutsideDns:
            port = 53;
            break;
        case Probe::Local:
            address = at.local;
            break;
        case Probe::LocalDns:
            address = at.local;
            port = 53;
            break;
        case Probe::LocalDnsTcp:
            address = at.local;
            port = 53;
            tcp = true;
            break;
        case Probe::LocalDnsTls:
            address = at.local;
            port = 853;
            tcp = true;
            break;
    }
    const auto before = test::readText(at.heard).size();
    const auto token = "probe-" + std::to_string(serial);
    send(address, port, tcp, token);
    std::string source;
    // A datagram carries its token; a connection is the next one on its port.
    const auto mark = (tcp ? "tcp " : "udp ") + std::to_string(port) + " ";
    test::runUntil(
        [&] {
            const auto text = test::readText(at.heard).substr(before);
            const auto at = text.find(mark);
            if (at == std::string::npos) return false;
            const auto line = text.substr(at + mark.size(), text.find('\n', at) - at - mark.size());
            if (!tcp && !line.ends_with(" " + token)) return false;
            source = line.substr(0, line.find(' '));
            return true;
        },
        700);
    return source;
}

std::string expectedSource(const Addresses& at, Probe probe, Path path) {
    const bool v6 = probe == Probe::Outside6;
    switch (path) {
        case Path::Tunnel:
            return v6 ? at.tunnel6 : at.tunnel;
        case Path::Direct:
            return v6 ? at.veth6 : at.veth;
        default:
            return "";
    }
}

void checkProbes(const Addresses& at, const Step& step, int& serial) {
    for (const auto& [probe, path] : step.probes) {
        SCOPED_TRACE("probe " + std::to_string(int(probe)) + " expected " + textOf(path));
        const auto source = heardFrom(at, probe, ++serial);
        if (path == Path::NotDirect)
            EXPECT_NE(source, expectedSource(at, probe, Path::Direct));
        else
            EXPECT_EQ(source, expectedSource(at, probe, path));
    }
}

// Asks the test, which holds the node, to act on it.
void ask(GDataInputStream* host, const std::string& what) {
    say("QEL-ASK " + what);
    readLine(host);
}

Scenario scenarioNamed(const std::string& name) {
    for (const auto& scenario : kScenarios)
        if (scenario.name == name) return scenario;
    throw std::logic_error("no scenario " + name);
}

// The second user's app, as uid 65534: connects with the block and stays
// until killed.
void playSecondUser() {
    test::EngineRecorder r;
    auto engine = r.engine(NetnsNode::engineConfig());
    engine->choose({.blockOutsideVpn = true, .allowLocalNetwork = true});
    test::runTask(engine->connect(env("QEL_TEST_PROFILE")));
    ASSERT_TRUE(test::runUntil([&] { return r.stage() == "connected"; }, 20000)) << engine->lastError();
    say("QEL-UP");
    test::runFor(120000);
}

constexpr const char* kNodeName = "node.qel.test";

// The profile with the node named by kNodeName, which this mount namespace's
// own /etc/hosts (a private copy bound over it) gives the node's address.
std::string namingTheNode(const std::string& profile, std::string& address) {
    const auto at = profile.find("\nremote ");
    const auto start = at + 8, end = profile.find_first_of(" \n", start);
    address = profile.substr(start, end - start);
    const auto hosts = test::makeScratchDir("qel-hosts") + "/hosts";
    test::writeText(hosts, address + " " + kNodeName + "\n");
    EXPECT_TRUE(test::runProgram({"/usr/bin/mount", "--bind", hosts, "/etc/hosts"}).ok);
    return profile.substr(0, start) + kNodeName + profile.substr(end);
}

// What the helper gave OpenVPN: the profile of the one session.
std::string sessionProfile() {
    std::string text;
    if (GDir* dir = g_dir_open("/run/tavrio-qel", 0, nullptr)) {
        while (const char* name = g_dir_read_name(dir))
            if (std::string(name).starts_with("session-"))
                text = test::readText("/run/tavrio-qel/" + std::string(name) + "/session.ovpn");
        g_dir_close(dir);
    }
    return text;
}

// The client side, as root in the client namespaces: the scenario's steps.
void playClient() {
    test::ClientSide client;
    const auto scenario = scenarioNamed(env("QEL_TEST_SCENARIO"));
    const Addresses at;
    auto input = adopt(g_unix_input_stream_new(STDIN_FILENO, FALSE));
    auto host = adopt(g_data_input_stream_new(input.get()));
    auto profile = env("QEL_TEST_PROFILE");
    const bool byName = scenario.name == "ServerNamedByHost";
    std::string nodeAddress;
    if (byName) profile = namingTheNode(profile, nodeAddress);

    test::EngineRecorder r;
    auto engine = r.engine(NetnsNode::engineConfig());
    std::vector<LeakProtection> reports;
    engine->onLeakProtection = [&](LeakProtection state) { reports.push_back(state); };
    std::string tunnelState;
    engine->onTunnelState = [&](const std::string& state) { tunnelState = state; };
    engine->choose({.blockOutsideVpn = scenario.block, .allowLocalNetwork = scenario.localNetwork});
    GObjectPtr<GSubprocess> second;
    struct KillOnReturn {
        GSubprocess* process = nullptr;
        ~KillOnReturn() {
            if (process) g_subprocess_force_exit(process);
        }
    } secondGoes;
    int helper = 0;
    int serial = 0;

    for (const auto& step : scenario.steps) {
        SCOPED_TRACE("after step " + std::to_string(int(step.action)));
        switch (step.action) {
            case Action::Connect:
            case Action::Reconnect: {
                const auto drops = r.stages.size();
                test::runTask(engine->connect(profile));
                ASSERT_TRUE(test::runUntil([&] { return r.stage() == "connected"; }, 20000)) << engine->lastError();
                std::vector<int> helpers;
                test::runUntil([&] { return (helpers = test::processesOf("/tavrio-qel-vpn-helper")).size() == 1; },
                               2000);
                ASSERT_EQ(helpers.size(), 1u);
                if (step.action == Action::Reconnect) {
                    EXPECT_EQ(helpers[0], helper) << "a new helper (and password prompt) for the reconnect";
                    EXPECT_GT(r.stages.size(), drops);
                }
                helper = helpers[0];
                if (step.action == Action::Connect) {
                    test::runUntil([&] { return reports.size() >= scenario.reported.size(); }, 2000);
                    EXPECT_EQ(reports, scenario.reported);
                }
                if (byName) {
                    const auto given = sessionProfile();
                    EXPECT_EQ(given.find(kNodeName), std::string::npos) << given;
                    EXPECT_NE(given.find("\nremote " + nodeAddress + " "), std::string::npos) << given;
                }
                break;
            }
            case Action::KillNode:
                ask(host.get(), "kill-node");
                // ping-restart: OpenVPN takes its device down and starts again.
                ASSERT_TRUE(test::runUntil([&] { return tunnelState == "RECONNECTING"; }, 10000));
                test::runFor(300);
                break;
            case Action::RestartNode:
                ask(host.get(), "restart-node");
                ASSERT_TRUE(test::runUntil([&] { return tunnelState == "CONNECTED"; }, 30000));
                EXPECT_TRUE(onlyHelper(helper));
                break;
            case Action::KillOpenVpn:
                for (int pid : test::processesOf("/openvpn")) kill(pid, SIGKILL);
                ASSERT_TRUE(test::runUntil([&] { return r.stage() == "disconnected"; }, 10000));
                EXPECT_EQ(engine->lastError(), "VPN engine stopped unexpectedly.");
                EXPECT_TRUE(onlyHelper(helper));
                break;
            case Action::Disconnect:
                test::runTask(engine->disconnect());
                EXPECT_EQ(r.stage(), "disconnected");
                if (scenario.block) {
                    EXPECT_EQ(reports.back(), LeakProtection::Off);
                }
                break;
            case Action::KillHelper:
                kill(helper, SIGKILL);
                // The kernel takes the table with the helper's socket.
                EXPECT_TRUE(test::runUntil([] { return !tableOf(0); }, 1000));
                break;
            case Action::SecondUser: {
                second = test::startRole("user2", test::RoleOptions{.asNobody = true, .captureOutput = true});
                secondGoes.process = second.get();
                auto lines = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(second.get())));
                ASSERT_NO_THROW(awaitLine(lines.get(), "QEL-UP"));
                EXPECT_TRUE(tableOf(test::kNobody));
                EXPECT_EQ(r.stage(), "connected") << "the first session did not survive the second";
                break;
            }
        }
        EXPECT_TRUE(test::runUntil([&] { return tableOf(0) == step.table; }, 1000))
            << "the table should " << (step.table ? "" : "not ") << "be there";
        checkProbes(at, step, serial);
        if (::testing::Test::HasFatalFailure()) return;
    }
    engine.reset();
    EXPECT_TRUE(test::runUntil([] { return !tableOf(0); }, 3000)) << "the table outlived the engine";
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class LeakProtectionTest : public ::testing::TestWithParam<Scenario> {};

}  // namespace

TEST_P(LeakProtectionTest, OverARealTunnel) {
    if (test::role() == "client") return playClient();
    if (test::role() == "user2") return playSecondUser();
    QEL_NEEDS_ROOT("for the namespaces");
    const auto& scenario = GetParam();
    NetnsNode::Options options{.clientNamespace = true, .serverLines = {"keepalive 1 3"}};
    options.ipv6Tunnel = scenario.ipv6Tunnel;
    if (scenario.redirect) options.pushes.push_back("redirect-gateway def1");
    // Both users hold the one test certificate.
    if (scenario.name == "TwoUsersSideBySide") options.serverLines.push_back("duplicate-cn");
    std::optional<NetnsNode> node;
    try {
        node.emplace(options);
    } catch (const test::NetnsUnavailable& e) {
        GTEST_SKIP() << e.what();
    }
    node->listenOutside();
    const std::pair<const char*, std::string> vars[] = {
        {"QEL_TEST_SCENARIO", scenario.name},
        {"QEL_TEST_PROFILE", node->clientProfile("ping 1\nping-restart 3\n")},
        {"QEL_TEST_OUTSIDE", node->outsideAddress()},
        {"QEL_TEST_OUTSIDE6", node->outsideAddress6()},
        {"QEL_TEST_LOCAL", node->net(197, 2)},
        {"QEL_TEST_TUNNEL", node->tunnelAddress()},
        {"QEL_TEST_TUNNEL6", node->tunnelAddress6()},
        {"QEL_TEST_VETH", node->vethAddress()},
        {"QEL_TEST_VETH6", node->vethAddress6()},
        {"QEL_TEST_HEARD", node->heardPath()},
    };
    for (const auto& [name, value] : vars) g_setenv(name, value.c_str(), TRUE);

    test::ScratchDir records;
    auto client = test::startRole("client", test::RoleOptions{.captureOutput = true,
                                                              .pipeInput = true,
                                                              .wrapper = test::clientNamespaceCommand(
                                                                  *node, records.path, test::ClientDns::Resolvconf)});
    auto lines = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(client.get())));
    auto* toClient = g_subprocess_get_stdin_pipe(client.get());
    try {
        while (true) {
            const auto what = awaitLine(lines.get(), "QEL-ASK ");
            if (what == "kill-node") node->killNode();
            if (what == "restart-node") node->restartNode();
            ASSERT_TRUE(g_output_stream_write_all(toClient, "ok\n", 3, nullptr, nullptr, nullptr));
        }
    } catch (const std::runtime_error&) {
        // The client side ended.
    }
    EXPECT_EQ(test::waitRole(client.get(), 60000), 0) << "the client side failed (above)\n" << node->nodeLog();
}

INSTANTIATE_TEST_SUITE_P(Table, LeakProtectionTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return info.param.name; });
