// The real program from start to sign-out with a real tunnel: qel_app under
// the test X server against the demo service, whose demo node is an OpenVPN
// node in a network namespace of its own. A driver outside the program
// (drive.py, through the accessibility tree) signs in, connects, watches the
// totals grow and "YOUR IP" change, closes the window into the tray and
// brings it back from the tray menu, opens the statistics screen and the
// Nodes tab, sees the Orders tab fail while the site answers 503 and come
// back with Retry, freezes the node until the card tells that the dropped
// tunnel is being restored and sees it connected again, disconnects and
// signs out, taking a screenshot at each step.
//
// The program runs its password prompt and administrator helper from their
// installed paths; here it runs in a private mount namespace where the pkexec
// stand-in covers /usr/bin/pkexec and this build's helper appears under
// /usr/libexec, so nothing on the machine changes.

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/gobject_ptr.h"
#include "openvpn/helper_protocol.h"
#include "support/child_process.h"
#include "support/fake_tray_watcher.h"
#include "support/loop.h"
#include "support/needs.h"
#include "support/netns_node.h"

#ifndef QEL_DEMO_SERVICE
#error "QEL_DEMO_SERVICE must name the demo service of this build (tests/CMakeLists.txt)"
#endif

namespace qel {
namespace {

using test::readText;

// A program with its standard output and error in a file, ended with this
// process (also by a crash) and stopped gently when the object goes.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::string& logPath,
            const std::map<std::string, std::string>& setEnv = {}, const std::vector<std::string>& unsetEnv = {})
        : log_(logPath) {
        auto launcher = adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_MERGE));
        g_subprocess_launcher_set_stdout_file_path(launcher.get(), logPath.c_str());
        for (const auto& [name, value] : setEnv)
            g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
        for (const auto& name : unsetEnv) g_subprocess_launcher_unsetenv(launcher.get(), name.c_str());
        g_subprocess_launcher_set_child_setup(
            launcher.get(), [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
        std::vector<const char*> args;
        for (const auto& arg : argv) args.push_back(arg.c_str());
        args.push_back(nullptr);
        GError* error = nullptr;
        process_ = adopt(g_subprocess_launcher_spawnv(launcher.get(), args.data(), &error));
        if (error) {
            std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error(argv[0] + ": " + message);
        }
    }
    ~Process() { test::stopGently(std::move(process_)); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    std::string output() const { return readText(log_); }
    std::string pid() const { return g_subprocess_get_identifier(process_.get()); }
    // The exit status once it ended within ms (the main loop runs meanwhile);
    // none when it had to be killed.
    std::optional<int> waitExit(int ms) {
        // Shared with the callback, which may come after this function returned.
        auto done = std::make_shared<bool>(false);
        g_subprocess_wait_async(
            process_.get(), nullptr,
            [](GObject*, GAsyncResult*, gpointer data) {
                std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(data));
                **flag = true;
            },
            new std::shared_ptr<bool>(done));
        if (!test::runUntil([&] { return *done; }, ms)) {
            g_subprocess_force_exit(process_.get());
            test::runUntil([&] { return *done; }, 5000);
            return std::nullopt;
        }
        return g_subprocess_get_exit_status(process_.get());
    }

private:
    std::string log_;
    GObjectPtr<GSubprocess> process_;
};

// "NAME=value" lines of the demo service's output, and the printed account.
struct DemoPrinted {
    std::map<std::string, std::string> env;
    std::string user, password;
};

DemoPrinted parseDemoOutput(const std::string& text) {
    DemoPrinted printed;
    auto after = [](const std::string& line, const std::string& key) {
        auto value = line.substr(line.find(key) + key.size());
        return value.substr(value.find_first_not_of(' '));
    };
    gchar** lines = g_strsplit(text.c_str(), "\n", -1);
    for (gchar** l = lines; *l; ++l) {
        const std::string line = *l;
        if (line.find("user name:") != std::string::npos) printed.user = after(line, "user name:");
        if (line.find("password:") != std::string::npos) printed.password = after(line, "password:");
        if (line.rfind("QEL_", 0) == 0 && line.find('=') != std::string::npos)
            printed.env[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    g_strfreev(lines);
    return printed;
}

// Runs the command in a private mount namespace where the pkexec stand-in is
// /usr/bin/pkexec and the helper in installedHelperRoot lies over
// /usr/libexec (a read-only overlay: the rest of /usr/libexec stays seen).
std::vector<std::string> withInstalledPaths(const std::string& installedHelperRoot, const std::string& program) {
    const std::string script =
        "set -e; mount --bind \"$1\" /usr/bin/pkexec; "
        "mount -t overlay qel-e2e -o \"lowerdir=$2:/usr/libexec\" /usr/libexec; exec \"$3\"";
    return {"unshare",           "--mount", "--propagation", "private", "--",
            "/bin/sh",           "-c",      script,          "sh",      QEL_SOURCE_DIR "/tests/support/fake-pkexec",
            installedHelperRoot, program};
}

struct EndToEnd : ::testing::Test {
    void SetUp() override {
        QEL_NEEDS_ROOT("for the tunnel's namespace and the program's private mounts");
        if (!g_getenv("DISPLAY")) GTEST_SKIP() << "needs the X server of scripts/test";
        try {
            node.emplace();
        } catch (const test::NetnsUnavailable& e) {
            GTEST_SKIP() << "no network namespace for the tunnel: " << e.what();
        }
        dir = test::makeScratchDir("qel-e2e");
        shots = std::string(QEL_BINARY_DIR) + "/screenshots";
        g_mkdir_with_parents(shots.c_str(), 0755);
    }
    void TearDown() override {
        if (HasFailure() && node) std::cout << "node log:\n" << node->nodeLog() << "\n";
        if (!dir.empty()) test::removeTree(dir);
    }

    // This build's helper at its installed path below a root-owned directory
    // of its own, as the program requires of the one program pkexec runs.
    std::string installedHelperRoot() {
        const std::string root = dir + "/libexec";
        const std::string installed =
            root + std::string(vpn_helper::kInstalledPath).substr(std::string("/usr/libexec").size());
        const std::string parent = installed.substr(0, installed.rfind('/'));
        g_mkdir_with_parents(parent.c_str(), 0755);
        test::writeText(installed, readText(test::NetnsNode::engineConfig().helper));
        for (const auto& path : {installed, parent, root, dir}) g_chmod(path.c_str(), 0755);
        return root;
    }

    std::optional<test::NetnsNode> node;
    std::string dir, shots;
};

TEST_F(EndToEnd, SignInConnectSeeTrafficAndAddressHideInTrayStatisticsNodesDisconnectSignOut) {
    const std::string profile = dir + "/node.ovpn";
    test::writeText(profile, node->clientProfile());
    // The driver makes the site fail for a while with this file.
    const std::string siteDown = dir + "/site-down";
    Process demo({QEL_DEMO_SERVICE, "--node-profile", profile, "--site-down-while", siteDown}, dir + "/demo.txt");
    ASSERT_TRUE(test::runUntil([&] { return demo.output().find("Ready.\n") != std::string::npos; }, 20000))
        << demo.output();
    const DemoPrinted printed = parseDemoOutput(demo.output());
    ASSERT_FALSE(printed.user.empty()) << demo.output();
    ASSERT_TRUE(printed.env.count("QEL_SERVICE_URL")) << demo.output();

    // The program as a user starts it, with its accessibility bridge on (the
    // test session turns it off for the other tests). The IP echo is the
    // one in the node's namespace; the rest of the service is the demo's.
    std::map<std::string, std::string> env = printed.env;
    env["QEL_IP_ECHO_URL"] = node->echoUrl();
    // The user chose to keep the program in the tray, and a tray host shows
    // its icon: closing the window while connected leaves it running there.
    const std::string config = dir + "/config";
    g_mkdir_with_parents((config + "/tavrio").c_str(), 0700);
    // Restoring a dropped tunnel stays on (as by default) for the drop step;
    // the block is off, as the client runs in this machine's own network.
    test::writeText(config + "/tavrio/settings.json",
                    "{\"keep_in_tray\": true, \"reconnect\": true, \"block_outside_vpn\": false}\n");
    env["XDG_CONFIG_HOME"] = config;
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_TRUE(bus);
    test::FakeTrayWatcher tray(bus.get(), true);
    const char* asan = g_getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
    Process app(withInstalledPaths(installedHelperRoot(), QEL_BINARY_DIR "/qel_app"), dir + "/app.txt", env,
                {"NO_AT_BRIDGE", "GTK_A11Y"});

    // The driver runs beside this main loop, which serves the IP echo.
    Process driver({"/usr/bin/python3",
                    QEL_SOURCE_DIR "/tests/e2e/drive.py",
                    "--pid",
                    app.pid(),
                    "--user",
                    printed.user,
                    "--password",
                    printed.password,
                    "--echo",
                    node->echoUrl(),
                    "--veth-address",
                    node->vethAddress(),
                    "--tunnel-address",
                    node->tunnelAddress(),
                    "--screenshots",
                    shots,
                    "--node-namespace",
                    "qel-tn" + std::to_string(node->slot()),
                    "--site-down",
                    siteDown},
                   dir + "/driver.txt", {}, {"NO_AT_BRIDGE", "GTK_A11Y"});
    const auto status = driver.waitExit(240000);
    EXPECT_EQ(status, std::optional<int>(0)) << "driver:\n"
                                             << driver.output() << "\nprogram:\n"
                                             << app.output() << "\ndemo service:\n"
                                             << demo.output();
    if (status == 0) std::cout << driver.output();
    // The web tab ran in the program's own embedded browser.
    EXPECT_EQ(app.output().find("Embedded browser: its module could not be loaded"), std::string::npos) << app.output();
}

}  // namespace
}  // namespace qel
