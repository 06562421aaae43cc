// The administrator side as another local user or process would meet it:
// the session directory and its files, the management socket, the helper's
// own checks, and an app that dies with OpenVPN running.

#include <dirent.h>
#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "engine/helper_launch.h"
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

struct stat statOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

bool exists(const std::string& path) { return statOf(path).st_mode != 0; }

// The errno of an open() that should fail; 0 when it succeeded.
int openError(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    return errno;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

GObjectPtr<GSocketConnection> connectTo(const std::string& socketPath) {
    auto client = adopt(g_socket_client_new());
    auto address = adopt(g_unix_socket_address_new(socketPath.c_str()));
    return adopt(g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr));
}

// What arrives on the connection within ms; stops at its end.
std::string readFor(GSocketConnection* connection, int ms, bool* ended) {
    auto* socket = g_socket_connection_get_socket(connection);
    g_socket_set_timeout(socket, guint((ms + 999) / 1000));
    std::string text;
    char buffer[256];
    *ended = false;
    while (true) {
        GError* error = nullptr;
        gssize n = g_socket_receive(socket, buffer, sizeof buffer, nullptr, &error);
        GErrorPtr drop(error);
        if (n <= 0) {
            *ended = n == 0;
            return text;
        }
        text.append(buffer, std::size_t(n));
        if (text.find("ENTER PASSWORD:") != std::string::npos) return text;
    }
}

struct DirectStart {
    std::string out;
    std::string err;
};

// The helper as a second program of the same user would start it, past any
// user-side check, with standard input closed after the request: what it
// wrote before it ended.
DirectStart startHelperDirectly(const EngineConfig& config, const std::string& profile) {
    const std::string password = "bcdefghijk23";
    const auto request = vpn_helper::requestHeader({password.size(), profile.size()}) + password + profile;
    const char* argv[] = {config.pkexec.c_str(), config.helper.c_str(), "connect", nullptr};
    auto helper =
        adopt(g_subprocess_newv(argv,
                                GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                 G_SUBPROCESS_FLAGS_STDERR_PIPE),
                                nullptr));
    if (!helper) return {};
    char* out = nullptr;
    char* err = nullptr;
    g_subprocess_communicate_utf8(helper.get(), request.c_str(), nullptr, &out, &err, nullptr);
    GCharPtr ownedOut(out), ownedErr(err);
    return {out ? out : "", err ? err : ""};
}

}  // namespace

TEST(RootSide, SessionFilesAreOutOfTheUsersReach) {
    QEL_RUN_AS_NOBODY();
    OpenVpnNode node;
    EngineRecorder r;
    auto engine = r.engine(node.engineConfig());
    test::runTask(engine->connect(node.clientProfile()));
    ASSERT_TRUE(test::runUntil([&] { return r.stage() == "connected"; }, 20000)) << node.nodeLog();
    const auto dir = r.sessionDir();
    ASSERT_FALSE(dir.empty());

    for (const auto& path : {std::string("/run/tavrio-qel"), dir}) {
        auto st = statOf(path);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
        EXPECT_EQ(st.st_uid, 0u) << path;
        EXPECT_EQ(st.st_mode & 07777, 0711u) << path;
    }
    // Reachable by name, but not listed.
    EXPECT_EQ(opendir(dir.c_str()), nullptr);
    for (const char* name : {"session.ovpn", "mgmt.pw"}) {
        const auto path = dir + "/" + name;
        auto st = statOf(path);
        EXPECT_EQ(st.st_uid, 0u) << name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
        EXPECT_EQ(openError(path, O_RDONLY), EACCES) << name;
        EXPECT_EQ(openError(path, O_WRONLY | O_TRUNC), EACCES) << name;
        // A process of the user cannot swap it either.
        EXPECT_NE(rename(path.c_str(), (dir + "/old").c_str()), 0) << name;
        EXPECT_NE(unlink(path.c_str()), 0) << name;
    }
    EXPECT_EQ(openError(dir + "/session.ovpn.new", O_WRONLY | O_CREAT | O_EXCL), EACCES);
    EXPECT_NE(symlink("/etc/passwd", (dir + "/openvpn.log.new").c_str()), 0);
    // The log is root's; the user reads it through its access control list.
    auto log = statOf(dir + "/openvpn.log");
    EXPECT_EQ(log.st_uid, 0u);
    EXPECT_EQ(log.st_mode & 07777, 0640u);
    EXPECT_EQ(openError(dir + "/openvpn.log", O_RDONLY), 0);
    EXPECT_EQ(openError(dir + "/openvpn.log", O_WRONLY | O_APPEND), EACCES);

    test::runTask(engine->disconnect());
    EXPECT_EQ(r.stages, (Strings{"connecting", "connected", "disconnecting", "disconnected"}));
    EXPECT_FALSE(exists(dir));
}

TEST(RootSide, AnotherUserCannotUseTheManagementSocketOfAHeldRun) {
    if (test::role() == "intruder") {
        // Another local user, knowing the socket's name.
        auto connection = connectTo(env("QEL_TEST_SOCKET"));
        if (!connection) return;  // refused outright: just as good
        bool ended = false;
        EXPECT_EQ(readFor(connection.get(), 3000, &ended), "");
        EXPECT_TRUE(ended) << "OpenVPN kept the other user's connection open";
        return;
    }
    QEL_NEEDS_ROOT("to be a second user");
    OpenVpnNode node;
    const std::string password = "abcdefghij12";
    // The test plays the app: OpenVPN stays held until someone releases it.
    auto run = test::runTask(
        launchHelper(node.engineConfig().pkexec, node.engineConfig().helper, password, node.clientProfile()));
    ASSERT_FALSE(run.failure) << *run.failure;
    const auto socketPath = run.dir + "/mgmt.sock";

    g_setenv("QEL_TEST_SOCKET", socketPath.c_str(), TRUE);
    auto intruder = test::startRole("intruder", true);
    EXPECT_EQ(test::waitRole(intruder.get(), 30000), 0);

    // The run's own user still gets OpenVPN's attention.
    auto connection = connectTo(socketPath);
    ASSERT_TRUE(connection);
    bool ended = false;
    EXPECT_EQ(readFor(connection.get(), 3000, &ended), "ENTER PASSWORD:");

    run.side->release();
    test::runUntil([&] { return run.side->ended().done(); }, 5000);
    EXPECT_FALSE(exists(run.dir));
    EXPECT_TRUE(node.waitForNoClients());
}

TEST(RootSide, OneSessionPerUserWhateverTheUserSideDoes) {
    if (test::role() == "other user") {
        // Another local user is not held up by the first user's session.
        auto run = test::runTask(launchHelper(OpenVpnNode::engineConfig().pkexec, OpenVpnNode::engineConfig().helper,
                                              "cdefghijkl34", env("QEL_TEST_PROFILE")));
        EXPECT_FALSE(run.failure) << *run.failure;
        if (run.side) {
            run.side->release();
            test::runUntil([&] { return run.side->ended().done(); }, 5000);
        }
        return;
    }
    QEL_NEEDS_ROOT("to be a second user");
    OpenVpnNode node;
    const auto config = node.engineConfig();
    auto first = test::runTask(launchHelper(config.pkexec, config.helper, "abcdefghij12", node.clientProfile()));
    ASSERT_FALSE(first.failure) << *first.failure;

    auto second = startHelperDirectly(config, node.clientProfile());
    EXPECT_EQ(second.out, "") << "a second session directory was made";
    EXPECT_EQ(second.err, std::string(vpn_helper::kInUse) + "\n");

    g_setenv("QEL_TEST_PROFILE", node.clientProfile().c_str(), TRUE);
    auto other = test::startRole("other user", true);
    EXPECT_EQ(test::waitRole(other.get(), 30000), 0);

    // The first session's end frees the user for the next.
    first.side->release();
    ASSERT_TRUE(test::runUntil([&] { return first.side->ended().done(); }, 5000));
    auto third = startHelperDirectly(config, node.clientProfile());
    EXPECT_TRUE(third.out.starts_with("dir /run/tavrio-qel/session-")) << third.out << third.err;
}

TEST(RootSide, TheHelperJudgesTheProfileAndTheRequestItself) {
    QEL_NEEDS_ROOT("to read the session files");
    OpenVpnNode node;
    const auto config = node.engineConfig();
    const std::string password = "0123456789ab";
    // Sent as it is, as a user-side program could: the helper drops what
    // the engine would have dropped.
    const auto extra = "script-security 2\nup /tmp/x.sh\nsetenv BASH_ENV x\n";
    auto run =
        test::runTask(launchHelper(config.pkexec, config.helper, password, node.clientProfile({.extraLines = extra})));
    ASSERT_FALSE(run.failure) << *run.failure;
    EXPECT_EQ(test::readText(run.dir + "/session.ovpn"), node.clientProfile());
    EXPECT_EQ(test::readText(run.dir + "/mgmt.pw"), password);
    run.side->release();
    test::runUntil([&] { return run.side->ended().done(); }, 5000);
    EXPECT_FALSE(exists(run.dir));

    run = test::runTask(launchHelper(config.pkexec, config.helper, password, "client\n#" + std::string(300, 'x')));
    EXPECT_EQ(run.failure, "Could not start the VPN engine: The VPN profile is malformed and was not used.");
    EXPECT_EQ(run.dir, "");
    // OpenVPN would ask for the key's passphrase as administrator.
    run =
        test::runTask(launchHelper(config.pkexec, config.helper, password, node.clientProfile({.encryptedKey = true})));
    EXPECT_EQ(run.failure,
              "Could not start the VPN engine: This profile needs a password that TAVRIO QEL cannot supply.");
    EXPECT_EQ(run.dir, "");

    // A request that is not one: refused, never 126 or 127 (pkexec's own).
    for (const std::string& request : {std::string("hello\n"), std::string("tavrio-qel-vpn 1 12 5\nABCDEFGHIJKLhello"),
                                       std::string("tavrio-qel-vpn 1 12 2000000\n")}) {
        const char* argv[] = {config.pkexec.c_str(), config.helper.c_str(), "connect", nullptr};
        auto helper = adopt(g_subprocess_newv(
            argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE), nullptr));
        ASSERT_TRUE(helper);
        char* err = nullptr;
        ASSERT_TRUE(g_subprocess_communicate_utf8(helper.get(), request.c_str(), nullptr, nullptr, &err, nullptr));
        GCharPtr owned(err);
        EXPECT_EQ(g_subprocess_get_exit_status(helper.get()), 1) << request;
        EXPECT_STREQ(err, "The request to the VPN helper is malformed.\n") << request;
    }
}

TEST(RootSide, AKilledAppLeavesNoTunnelAndNoSessionBehind) {
    if (test::role() == "app") {
        // The app, as an unprivileged user: connects, tells, and waits to die.
        EngineRecorder r;
        auto engine = r.engine(OpenVpnNode::engineConfig());
        test::runTask(engine->connect(env("QEL_TEST_PROFILE")));
        ASSERT_TRUE(test::runUntil([&] { return r.stage() == "connected"; }, 20000));
        std::printf("SESSION %s\n", r.sessionDir().c_str());
        std::fflush(stdout);
        test::runFor(120000);
        return;
    }
    QEL_NEEDS_ROOT("to run the app as nobody");
    OpenVpnNode node;
    // OpenVPN would wait 30 s to tell the node it leaves: the helper's
    // second SIGTERM ends that wait, and OpenVPN still ends in order.
    g_setenv("QEL_TEST_PROFILE", node.clientProfile({.extraLines = "explicit-exit-notify 30\n"}).c_str(), TRUE);
    auto app = test::startRole("app", true, true);
    auto lines = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(app.get())));
    std::string dir;
    while (dir.empty()) {
        GCharPtr line(g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr));
        ASSERT_TRUE(line) << "the app ended without a session";
        std::string text = line.get();
        if (text.starts_with("SESSION ")) dir = text.substr(8);
    }
    ASSERT_TRUE(exists(dir)) << dir;
    auto pids = node.clientPids();
    ASSERT_EQ(pids.size(), 1u);

    const int log = open((dir + "/openvpn.log").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(log, 0);
    kill(std::atoi(g_subprocess_get_identifier(app.get())), SIGKILL);
    test::waitRole(app.get(), 5000);
    EXPECT_TRUE(test::runUntil([&] { return !exists(dir) && !OpenVpnNode::alive(pids[0]); }, 5000))
        << dir << (exists(dir) ? " is still there" : "") << (OpenVpnNode::alive(pids[0]) ? ", OpenVPN runs" : "");

    std::string text(1 << 20, '\0');
    const auto n = read(log, text.data(), text.size());
    close(log);
    text.resize(n > 0 ? std::size_t(n) : 0);
    EXPECT_NE(text.find("process exiting"), std::string::npos)
        << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
}
