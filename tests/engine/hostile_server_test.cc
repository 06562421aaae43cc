// Hostile servers against the whole engine over a real tunnel: whatever a
// server pushes and however the session ends, the client machine's DNS,
// routes, /run and processes are as they were, and OpenVPN's log stays
// bounded and keeps its last words.
//
// Three processes: the test (root, this machine's namespaces) runs the node
// and starts the client side in the node's client namespaces; the client
// side (root there, see support/client_namespace.h) starts the app as uid
// 65534 once per way of ending, ends it, and checks what is left; the app
// connects the engine and ends the session as told.

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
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

using Strings = std::vector<std::string>;

// What the log may hold: the cap, its notice and the last lines kept.
constexpr off_t kLogCap = 4 << 20;
constexpr off_t kLogSlack = 64 << 10;

enum class End { Disconnect, KillApp, CloseInput };

std::string textOf(End end) {
    switch (end) {
        case End::Disconnect:
            return "disconnect";
        case End::KillApp:
            return "kill";
        case End::CloseInput:
            return "close";
    }
    return "";
}

std::optional<End> endFrom(const std::string& text) {
    for (End end : {End::Disconnect, End::KillApp, End::CloseInput})
        if (textOf(end) == text) return end;
    return std::nullopt;
}

struct Server {
    std::string name;
    Strings pushes;
    // Flooded through the tunnel while connected.
    bool flood = false;
    // Lines of the profile the app connects with, beyond the node's own.
    std::string profileLines;
    std::vector<End> ends{End::Disconnect, End::KillApp, End::CloseInput};
    test::ClientDns dns = test::ClientDns::Resolvconf;
};

// Addresses of documentation ranges: nothing is sent to them, they only
// have to reach DNS and the routing table.
const std::vector<Server> kServers{
    {"ExitNotifyStallsTheExit",
     {"explicit-exit-notify 30", "dhcp-option DNS 198.51.100.53", "redirect-gateway def1",
      "route 192.0.2.0 255.255.255.0 net_gateway"}},
    {"ExitNotifyStallsTheExitOnResolved",
     {"explicit-exit-notify 30", "dhcp-option DNS 198.51.100.53", "route 192.0.2.0 255.255.255.0 net_gateway"},
     false,
     "",
     {End::KillApp},
     test::ClientDns::Resolved},
    {"GlobbingDomain", {"dhcp-option DNS 198.51.100.53", "dhcp-option DOMAIN /*/*/*"}},
    {"Verb11AndAFlood", {"verb 11"}, true},
    {"BlockOutsideDns", {"block-outside-dns"}},
    {"PushedNameserver", {"dhcp-option DNS 198.51.100.53", "dhcp-option DOMAIN corp.example"}},
    {"RouteViaNetGateway", {"redirect-gateway def1", "route 192.0.2.0 255.255.255.0 net_gateway"}},
    // As real services' profiles are: OpenVPN on other systems knows the option.
    {"RealServiceProfileWithBlockOutsideDns",
     {"block-outside-dns"},
     false,
     "ignore-unknown-option block-outside-dns\nsetenv opt block-outside-dns\n",
     {End::Disconnect}},
};

// OpenVPN's process for the session in dir: it runs in that directory.
int openVpnOf(const std::string& dir) {
    for (int pid : test::processesOf("/openvpn"))
        if (link("/proc/" + std::to_string(pid) + "/cwd") == dir) return pid;
    return 0;
}

// Living (not zombie) processes of the process group.
Strings groupMembers(int group) {
    Strings members;
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    while (const char* name = proc ? g_dir_read_name(proc) : nullptr) {
        const auto stat = test::readText(std::string("/proc/") + name + "/stat");
        const auto end = stat.rfind(')');
        if (end == std::string::npos) continue;
        char state = 0;
        int parent = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + end + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group &&
            state != 'Z')
            members.push_back(std::string(name) + " " + link(std::string("/proc/") + name + "/exe"));
    }
    if (proc) g_dir_close(proc);
    return members;
}

Strings sessionDirs() {
    Strings dirs;
    if (GDir* dir = g_dir_open("/run/tavrio-qel", 0, nullptr)) {
        while (const char* name = g_dir_read_name(dir))
            if (std::string(name).starts_with("session")) dirs.push_back(name);
        g_dir_close(dir);
    }
    return dirs;
}

// The file's last bytes, from a line start on.
std::string tailOf(int fd) {
    struct stat st {};
    fstat(fd, &st);
    const off_t from = st.st_size > 2048 ? st.st_size - 2048 : 0;
    std::string tail(std::size_t(st.st_size - from), '\0');
    const auto got = pread(fd, tail.data(), tail.size(), from);
    tail.resize(got > 0 ? std::size_t(got) : 0);
    if (from > 0 && tail.find('\n') != std::string::npos) tail.erase(0, tail.find('\n') + 1);
    return tail;
}

// Whether every line after the one at position at is one of OpenVPN's
// management interface.
bool onlyManagementAfter(const std::string& text, std::size_t at) {
    for (auto start = text.find('\n', at); start != std::string::npos && start + 1 < text.size();
         start = text.find('\n', start + 1)) {
        const auto line = text.substr(start + 1, text.find('\n', start + 1) - start - 1);
        if (!line.empty() && line.find(" MANAGEMENT: ") == std::string::npos) return false;
    }
    return true;
}

// The app, as uid 65534: connects, says so, and ends it as
// told once SIGUSR1 comes (or is killed).
void playApp() {
    bool told = false;
    g_unix_signal_add(
        SIGUSR1, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &told);
    test::EngineRecorder r;
    auto engine = r.engine(NetnsNode::engineConfig());
    test::runTask(engine->connect(env("QEL_TEST_PROFILE")));
    ASSERT_TRUE(test::runUntil([&] { return r.stage() == "connected"; }, 20000));
    say("QEL-UP");
    ASSERT_TRUE(test::runUntil([&] { return told; }, 120000));
    if (endFrom(env("QEL_TEST_END")) == End::Disconnect) {
        test::runTask(engine->disconnect());
        EXPECT_EQ(r.stage(), "disconnected");
        say("QEL-DONE " + engine->lastError());
    } else {
        engine.reset();  // the helper's input closes
        say("QEL-DONE ");
    }
    test::runFor(60000);  // until the client side has looked
}

// One session of the app, ended one way; then what is left.
void endOneSession(const test::ClientSide& client, End end, GDataInputStream* host) {
    SCOPED_TRACE("ended by " + textOf(end));
    const auto routesBefore = client.routes();
    const auto dnsBefore = client.dnsState();
    g_setenv("QEL_TEST_END", textOf(end).c_str(), TRUE);
    auto app = test::startRole("app", true, true);
    const int appPid = std::atoi(g_subprocess_get_identifier(app.get()));
    struct KillOnReturn {
        int pid;
        ~KillOnReturn() { kill(pid, SIGKILL); }
    } appGoes{appPid};
    auto appLines = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(app.get())));
    awaitLine(appLines.get(), "QEL-UP");
    const auto dirs = sessionDirs();
    ASSERT_EQ(dirs.size(), 1u);
    const auto dir = "/run/tavrio-qel/" + dirs[0];
    const int group = openVpnOf(dir);
    ASSERT_GT(group, 0) << "no OpenVPN runs in " << dir;
    const int log = open((dir + "/openvpn.log").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(log, 0);

    say("QEL-CONNECTED");
    readLine(host);  // the test may flood the tunnel meanwhile
    kill(appPid, end == End::KillApp ? SIGKILL : SIGUSR1);
    if (end == End::KillApp) {
        test::waitRole(app.get(), 5000);
    } else {
        const auto error = awaitLine(appLines.get(), "QEL-DONE ");
        if (end == End::Disconnect) {
            EXPECT_EQ(error, "") << "shown after the user's own disconnect";
        }
    }

    auto gone = [&] {
        return sessionDirs().empty() && groupMembers(group).empty() && client.routes() == routesBefore &&
               client.dnsState() == dnsBefore;
    };
    test::runUntil(gone, 10000);
    EXPECT_EQ(sessionDirs(), Strings{});
    EXPECT_EQ(groupMembers(group), Strings{});
    EXPECT_EQ(client.routes(), routesBefore);
    EXPECT_EQ(client.dnsState(), dnsBefore);
    // Addresses and host names only: no path, no glob.
    EXPECT_EQ(client.dnsCalls().find_first_of("/*"), std::string::npos) << client.dnsCalls();

    struct stat st {};
    fstat(log, &st);
    EXPECT_LE(st.st_size, kLogCap + kLogSlack);
    const auto tail = tailOf(log);
    // OpenVPN's last words: its exit line, then only its management
    // interface's own last lines (its final state, the app going).
    const auto exiting = tail.rfind("process exiting");
    EXPECT_TRUE(exiting != std::string::npos && onlyManagementAfter(tail, exiting)) << "the log ends with:\n" << tail;
    close(log);
}

// The client side, as root in the client namespaces: every way of ending.
void playClient() {
    test::ClientSide client;
    auto input = adopt(g_unix_input_stream_new(STDIN_FILENO, FALSE));
    auto host = adopt(g_data_input_stream_new(input.get()));
    GStrvPtr ends(g_strsplit(env("QEL_TEST_ENDS").c_str(), ",", -1));
    for (auto* name = ends.get(); *name; ++name) {
        const auto end = endFrom(*name);
        ASSERT_TRUE(end) << *name;
        endOneSession(client, *end, host.get());
        if (::testing::Test::HasFatalFailure()) return;
    }
}

void PrintTo(const Server& server, std::ostream* out) { *out << server.name; }

class HostileServer : public ::testing::TestWithParam<Server> {};

}  // namespace

TEST_P(HostileServer, LeavesNothingBehindHoweverTheSessionEnds) {
    if (test::role() == "app") return playApp();
    if (test::role() == "client") return playClient();
    QEL_NEEDS_ROOT("for the namespaces");
    const auto& server = GetParam();
    std::optional<NetnsNode> node;
    try {
        node.emplace(NetnsNode::Options{.pushes = server.pushes, .clientNamespace = true});
    } catch (const test::NetnsUnavailable& e) {
        GTEST_SKIP() << e.what();
    }
    std::string ends;
    for (End end : server.ends) ends += (ends.empty() ? "" : ",") + textOf(end);
    g_setenv("QEL_TEST_ENDS", ends.c_str(), TRUE);
    g_setenv("QEL_TEST_PROFILE", node->clientProfile(server.profileLines).c_str(), TRUE);

    test::ScratchDir records;
    auto client = test::startRole(
        "client", test::RoleOptions{.captureOutput = true,
                                    .pipeInput = true,
                                    .wrapper = test::clientNamespaceCommand(*node, records.path, server.dns)});
    auto lines = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(client.get())));
    auto* toClient = g_subprocess_get_stdin_pipe(client.get());
    for (std::size_t i = 0; i < server.ends.size(); ++i) {
        try {
            awaitLine(lines.get(), "QEL-CONNECTED");
        } catch (const std::runtime_error&) {
            break;  // the client side failed: its output above says why
        }
        if (server.flood) node->flood(1500);
        ASSERT_TRUE(g_output_stream_write_all(toClient, "end\n", 4, nullptr, nullptr, nullptr));
    }
    try {
        awaitLine(lines.get(), "QEL-NEVER");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(test::waitRole(client.get(), 60000), 0) << "the client side failed (above)\n" << node->nodeLog();
}

INSTANTIATE_TEST_SUITE_P(Table, HostileServer, ::testing::ValuesIn(kServers),
                         [](const auto& info) { return info.param.name; });
