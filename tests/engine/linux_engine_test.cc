// LinuxEngine's platform operations and the launch of the administrator
// helper, with every system path moved into a scratch directory and
// stand-ins for pkexec.

#include "engine/linux_engine.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>

#include "core/errors.h"
#include "engine/session_claim.h"
#include "openvpn/dns_helper.h"
#include "openvpn/openvpn_words.h"
#include "scripted_platform_engine.h"
#include "support/loop.h"
#include "support/needs.h"

#ifndef QEL_VPN_HELPER
#error "QEL_VPN_HELPER must name the helper of this build"
#endif

using namespace qel;
using test::ScratchDir;

namespace {

using Strings = std::vector<std::string>;

class TestLinuxEngine : public LinuxEngine {
public:
    explicit TestLinuxEngine(EngineConfig config) : LinuxEngine({}, {}, {}, std::move(config)) {}
    using LinuxEngine::findOpenVpn;
    using LinuxEngine::runAsRoot;
};

void makeFile(const std::string& path, const std::string& text = "", mode_t mode = 0755) {
    auto parent = path.substr(0, path.rfind('/'));
    g_mkdir_with_parents(parent.c_str(), 0755);
    test::appendText(path, text);
    chmod(path.c_str(), mode);
}

std::optional<std::string> failureOf(const EngineConfig& config) {
    return test::runTask(TestLinuxEngine(config).runAsRoot("0123456789ab", "client\n", Cancellable())).failure;
}

}  // namespace

TEST(LinuxEngine, FindsOpenVpnInItsFixedOrder) {
    const Strings places{"/usr/sbin/openvpn", "/usr/bin/openvpn", "/sbin/openvpn", "/usr/local/sbin/openvpn"};
    EXPECT_EQ(EngineConfig().openVpnPaths, places);
    struct Case {
        Strings present;    // of places
        Strings folders;    // places that are directories instead of programs
        std::string found;  // "" for none
    };
    for (const auto& c : std::vector<Case>{
             {{"/usr/local/sbin/openvpn"}, {}, "/usr/local/sbin/openvpn"},
             {{"/usr/bin/openvpn", "/usr/sbin/openvpn"}, {}, "/usr/sbin/openvpn"},
             {{"/sbin/openvpn", "/usr/local/sbin/openvpn"}, {}, "/sbin/openvpn"},
             {{"/usr/local/sbin/openvpn"}, {"/usr/sbin/openvpn"}, "/usr/local/sbin/openvpn"},
             {{}, {}, ""},
         }) {
        ScratchDir root;
        EngineConfig config;
        config.openVpnPaths.clear();
        for (const auto& p : places) config.openVpnPaths.push_back(root.path + p);
        for (const auto& p : c.present) makeFile(root.path + p);
        for (const auto& p : c.folders) g_mkdir_with_parents((root.path + p).c_str(), 0755);
        TestLinuxEngine engine(config);
        auto found = engine.findOpenVpn();
        EXPECT_EQ(found.value_or(""), c.found.empty() ? "" : root.path + c.found) << c.found;
    }
}

TEST(LinuxEngine, RunsTheDnsStepBesideTheHelperWithItsPathIntact) {
    ScratchDir root;
    const std::string odd = root.path + "/a \"b\\c";
    g_mkdir_with_parents(odd.c_str(), 0755);
    EXPECT_EQ(dnsStepBeside(odd + "/tavrio-qel-vpn-helper"), std::nullopt);
    makeFile(odd + "/tavrio-qel-dns");
    const auto step = dnsStepBeside(odd + "/tavrio-qel-vpn-helper");
    ASSERT_EQ(step, odd + "/tavrio-qel-dns");

    // OpenVPN splits each command as a profile line: the path must come back whole.
    const auto options = dnsStepOptions(*step);
    std::map<std::string, std::string> commands;
    for (std::size_t i = 0; i + 1 < options.size(); ++i)
        if (options[i] == "--up" || options[i] == "--route-up" || options[i] == "--down")
            commands[options[i]] = options[i + 1];
    ASSERT_EQ(commands.size(), 3u);
    for (const auto& [option, command] : commands)
        EXPECT_EQ(openVpnWords(command), (Strings{*step, option.substr(2)})) << command;
    EXPECT_NE(std::find(options.begin(), options.end(), "--down-pre"), options.end());
}

TEST(LinuxEngine, RunsTheHelperThroughPkexecAndMapsItsExitStatus) {
    struct Case {
        std::string script;  // the stand-in pkexec's body
        std::string result;
    };
    auto check = [](const Case& c) {
        ScratchDir root;
        EngineConfig config;
        config.helper = QEL_VPN_HELPER;
        config.pkexec = root.path + "/pkexec";
        makeFile(config.pkexec, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + root.path + "/args'\n" + c.script);
        EXPECT_EQ(failureOf(config), c.result) << c.script;
        // Fixed arguments: no prompt of pkexec's own, the helper.
        EXPECT_EQ(test::readText(root.path + "/args"),
                  "--disable-internal-agent\n" + std::string(QEL_VPN_HELPER) + "\nconnect\n");
    };
    for (const auto& c : std::vector<Case>{
             {"exit 126\n", "Administrator password was not given."},
             {"echo 'Error getting authority' >&2; exit 127\n", "The administrator password was not accepted."},
             {"exit 1\n", "Could not start the VPN engine"},
             {"printf '  \\n' >&2; exit 1\n", "Could not start the VPN engine"},
             {"printf '\\n  Something failed\\n\\n' >&2; exit 2\n", "Could not start the VPN engine: Something failed"},
             {"kill -9 $$\n", "Could not start the VPN engine"},
             // Not what the helper says: no directory of the helper's, no start.
             {"read -r header; echo 'dir /tmp'; cat >/dev/null; exit 0\n", "Could not start the VPN engine"},
         })
        check(c);
    // The helper itself, run without pkexec: it refuses (a helper that is
    // not root refuses before it looks).
    QEL_NEEDS_ROOT("for the helper to look past its own user");
    check({"shift; exec \"$@\"\n", "Could not start the VPN engine: The VPN helper was not started through pkexec."});
}

// pkexec's own lines through the stand-in: a desktop without an agent is
// not told that the password was wrong.
TEST(LinuxEngine, TellsAMissingPasswordPromptFromARefusedPassword) {
    EngineConfig config;
    config.helper = QEL_VPN_HELPER;
    config.pkexec = QEL_SOURCE_DIR "/tests/support/fake-pkexec";
    for (const auto& [answer, message] : std::vector<std::pair<std::string, std::string>>{
             {"dismissed", "Administrator password was not given."},
             {"not-authorized", "The administrator password was not accepted."},
             {"no-agent", "No password prompt is available on this desktop (a polkit authentication agent is needed)."},
         }) {
        g_setenv("QEL_FAKE_PKEXEC_ANSWER", answer.c_str(), TRUE);
        EXPECT_EQ(failureOf(config), message) << answer;
    }
    g_unsetenv("QEL_FAKE_PKEXEC_ANSWER");
}

// A stop while the password prompt is open (the stand-in waits until a signal
// ends it): pkexec is ended, which closes its prompt, and the connect ends
// as one the user asked to stop, with nothing of the helper left and the
// session claim free for the next connect, which reaches the prompt again.
TEST(LinuxEngine, AStopDuringThePasswordPromptEndsPkexecAndTheConnect) {
    ScratchDir root;
    EngineConfig config;
    config.helper = QEL_VPN_HELPER;
    config.pkexec = QEL_SOURCE_DIR "/tests/support/fake-pkexec";
    const auto pidFile = root.path + "/pkexec.pid";
    g_setenv("QEL_FAKE_PKEXEC_ANSWER", "prompt", TRUE);
    g_setenv("QEL_FAKE_PKEXEC_PID", pidFile.c_str(), TRUE);
    Strings stages;
    bool waiting = false;
    auto engine = createConfiguredEngine(config, [&](const std::string& stage) { stages.push_back(stage); }, {}, {});
    engine->onPermissionWait = [&](bool now) { waiting = now; };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        stages.clear();
        g_unlink(pidFile.c_str());
        auto connecting = share(engine->connect("client\nremote 127.0.0.1 1194\n"));
        ASSERT_TRUE(test::runUntil([&] { return waiting && g_file_test(pidFile.c_str(), G_FILE_TEST_EXISTS); }));
        const pid_t pkexec = std::stoi(test::readText(pidFile));
        EXPECT_TRUE(SessionClaim(SessionClaim::defaultPath()).busy());

        auto stopping = share(engine->disconnect());
        if (!test::runUntil([&] { return connecting.done() && stopping.done(); })) {
            kill(pkexec, SIGKILL);
            FAIL() << "the connect did not end";
        }
        EXPECT_FALSE(waiting);
        EXPECT_EQ(kill(pkexec, 0), -1) << "pkexec still runs";
        EXPECT_FALSE(SessionClaim(SessionClaim::defaultPath()).busy());
        EXPECT_EQ(stages, (Strings{"connecting", "disconnecting", "disconnected"}));
        EXPECT_EQ(engine->lastError(), "");
        EXPECT_THROW(connecting.get(), EngineError);
    }
    g_unsetenv("QEL_FAKE_PKEXEC_ANSWER");
    g_unsetenv("QEL_FAKE_PKEXEC_PID");
}

TEST(LinuxEngine, RefusesAHelperThatOthersThanRootCouldChange) {
    QEL_NEEDS_ROOT("to make a directory only root can change");
    // A scratch directory in the build tree, which only root can change.
    ScratchDir protectedDir(QEL_BINARY_DIR);
    chmod(protectedDir.path.c_str(), 0755);
    ScratchDir open;
    EngineConfig config;
    config.pkexec = protectedDir.path + "/pkexec";
    makeFile(config.pkexec, "#!/bin/sh\ntouch '" + protectedDir.path + "/ran'\nexit 1\n");
    const auto ran = protectedDir.path + "/ran";
    auto helperAt = [&](const std::string& path, mode_t mode, uid_t owner) {
        makeFile(path, "#!/bin/sh\n", mode);
        if (chown(path.c_str(), owner, 0) != 0) ADD_FAILURE() << "chown " << path;
        return path;
    };

    config.helper = helperAt(protectedDir.path + "/good", 0755, 0);
    EXPECT_EQ(failureOf(config), "Could not start the VPN engine");
    EXPECT_TRUE(g_file_test(ran.c_str(), G_FILE_TEST_EXISTS));
    g_unlink(ran.c_str());

    const std::string refused =
        "The VPN helper program could be changed by others than the administrator, so it was not used.";
    for (const auto& helper : {helperAt(protectedDir.path + "/group-writable", 0775, 0),
                               helperAt(protectedDir.path + "/others", 0755, 65534)}) {
        config.helper = helper;
        EXPECT_EQ(failureOf(config), refused) << helper;
    }
    // A directory above it that others may write to.
    config.helper = protectedDir.path + "/good";
    chmod(protectedDir.path.c_str(), 0757);
    EXPECT_EQ(failureOf(config), refused);
    // Unless it has the sticky bit, as /tmp: then only root can replace the
    // root-owned entries in it.
    chmod(protectedDir.path.c_str(), 01777);
    EXPECT_EQ(failureOf(config), "Could not start the VPN engine");
    EXPECT_TRUE(g_file_test(ran.c_str(), G_FILE_TEST_EXISTS));
    g_unlink(ran.c_str());
    chmod(protectedDir.path.c_str(), 0755);
    // A symbolic link is judged by what it points to.
    const auto link = open.path + "/link";
    ASSERT_EQ(symlink((protectedDir.path + "/group-writable").c_str(), link.c_str()), 0);
    config.helper = link;
    EXPECT_EQ(failureOf(config), refused);
    EXPECT_FALSE(g_file_test(ran.c_str(), G_FILE_TEST_EXISTS));

    config.helper = protectedDir.path + "/missing";
    EXPECT_EQ(failureOf(config), "The VPN helper program is not installed.");
}

TEST(LinuxEngine, MissingOrBrokenPkexec) {
    ScratchDir root;
    EngineConfig config;
    config.helper = QEL_VPN_HELPER;
    config.pkexec = root.path + "/no-pkexec";
    EXPECT_EQ(failureOf(config), "The password prompt (pkexec) is missing. Install it with: sudo apt install pkexec");

    // There, but not a program: the launcher cannot start at all.
    config.pkexec = root.path + "/not-a-program";
    makeFile(config.pkexec, "plain text", 0644);
    EXPECT_THROW(failureOf(config), GErrorException);
}
