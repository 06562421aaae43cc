// The engine through the real pkexec, polkitd and an authentication agent
// (pkttyagent on a pseudo-terminal), with this build's helper under the
// package's polkit actions, as a user who is an administrator by the sudo
// group, in a local and active session. Each test runs itself again inside
// tests/support/polkit-sandbox (a fresh system bus and polkitd, so that a
// kept authorisation never reaches the next test), as that user; a node
// on 127.0.0.1 ("dev null") runs outside.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include "core/errors.h"
#include "core/process.h"
#include "engine/engine_config.h"
#include "engine/helper_launch.h"
#include "engine/password_rule.h"
#include "engine_recorder.h"
#include "openvpn/helper_modes.h"
#include "scripted_platform_engine.h"
#include "support/child_process.h"
#include "support/loop.h"
#include "support/openvpn_node.h"
#include "support/tty_agent.h"
#include "test_roles.h"

using namespace qel;
using test::TtyAgent;

namespace {

constexpr const char* kRole = "polkit-user";
constexpr const char* kUser = "qel-polkit-test";
constexpr unsigned kUid = 61234;
constexpr const char* kPassword = "Qel-test-9d1f";
const std::string kConnectPrompt = "TAVRIO QEL needs your password to start the VPN connection";
const std::string kRuleFile = std::string(vpn_helper::kRulePrefix) + std::to_string(kUid) + ".rules";

// pkexec matches the program by its path as given, links not resolved.
std::string canonicalHelper() {
    char path[PATH_MAX];
    if (!realpath(QEL_VPN_HELPER, path)) throw std::runtime_error("no helper at " + std::string(QEL_VPN_HELPER));
    return path;
}

// What this machine lacks for these tests, or "".
std::string missingPiece() {
    if (geteuid() != 0) return "needs root, to make the sandbox and the test user";
    for (const char* program : {"/usr/bin/pkexec", "/usr/lib/polkit-1/polkitd", "/usr/bin/pkttyagent",
                                "/usr/bin/dbus-daemon", "/usr/bin/openssl", "/usr/bin/unshare"})
        if (!g_file_test(program, G_FILE_TEST_IS_EXECUTABLE))
            return std::string(program) + " is not installed (scripts/setup installs polkitd, pkexec)";
    return "";
}

struct SandboxRun {
    int status = -1;
    std::string output;
};

// As root: this test again, as the test user inside a new sandbox in dir,
// with the profile handed over in a file.
SandboxRun runInSandbox(const std::string& dir, const std::string& profile) {
    const auto profilePath = dir + "/profile.ovpn";
    test::writeText(profilePath, profile);
    chmod(profilePath.c_str(), 0644);
    auto child = test::startRole(
        kRole,
        test::RoleOptions{
            .captureOutput = true,
            .wrapper = {QEL_POLKIT_SANDBOX, "--dir", dir, "--user", kUser, "--uid", std::to_string(kUid), "--password",
                        kPassword, "--policy", QEL_SOURCE_DIR "/packaging/com.tavrio.qel.vpn-helper.policy", "--helper",
                        canonicalHelper(), "--", "/usr/bin/env", "QEL_POLKIT_PROFILE=" + profilePath}});
    SandboxRun run;
    run.status = test::waitRole(child.get(), 240'000);
    auto* out = g_subprocess_get_stdout_pipe(child.get());
    char buffer[4096];
    gssize n = 0;
    while ((n = g_input_stream_read(out, buffer, sizeof buffer, nullptr, nullptr)) > 0) run.output.append(buffer, n);
    return run;
}

// As root: this test as the test user inside a new sandbox in dir, with a
// node on 127.0.0.1 when asked for; it must pass there.
void runOutside(const std::string& dir, bool withNode) {
    std::optional<test::OpenVpnNode> node;
    if (withNode) node.emplace();
    const auto run = runInSandbox(dir, node ? node->clientProfile() : "client\nremote 127.0.0.1 1194\n");
    EXPECT_EQ(run.status, 0) << "inside the polkit sandbox:\n" << run.output;
}

void nothingMore(const std::string&) {}

// Outside the sandbox: skips where it cannot run, else runs this test in it,
// then afterwards(dir) (checks of the sandbox's files as root), and returns.
// Inside, the test goes on.
#define QEL_IN_POLKIT_SANDBOX(withNode, afterwards)                                   \
    if (test::role() != kRole) {                                                      \
        if (auto missing = missingPiece(); !missing.empty()) GTEST_SKIP() << missing; \
        test::ScratchDir dir;                                                         \
        runOutside(dir.path, withNode);                                               \
        afterwards(dir.path);                                                         \
        return;                                                                       \
    }

// Inside: the engine as the app runs it, with the real pkexec.
struct Client {
    test::EngineRecorder recorder;
    std::unique_ptr<VpnEngine> engine;
    std::string profile = test::readText(std::getenv("QEL_POLKIT_PROFILE"));

    Client() {
        EngineConfig config;
        config.openVpnPaths = {test::OpenVpnNode::openVpnPath()};
        config.helper = canonicalHelper();
        engine = recorder.engine(config);
    }

    // "" once connected, else the failure.
    std::string connect() {
        try {
            test::runTask(engine->connect(profile), 60000);
        } catch (const EngineError& e) {
            return e.what();
        }
        if (!test::runUntil([&] { return recorder.stage() == "connected"; }, 20000))
            return "not connected: " + recorder.stage();
        return "";
    }
    void disconnect() { test::runTask(engine->disconnect(), 20000); }

    static std::optional<std::string> rule(bool on) {
        return test::runTask(setPasswordRule(EngineConfig().pkexec, canonicalHelper(), on), 30000);
    }
};

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// polkitd has read its rules (once at its start, again after each change).
bool rulesLoaded(int times) {
    return test::runUntil(
        [&] { return count(test::readText(std::getenv("QEL_POLKITD_LOG")), "Finished loading") >= times; }, 10000);
}

std::string actionLine(std::string_view action) { return "AUTHENTICATING FOR " + std::string(action) + " ===="; }

}  // namespace

// Connect asks once and keeps the answer for the next connect of the
// session; the rule setting asks every time, even within that keep time.
TEST(RealPolkit, TheRightPasswordConnectsAndIsKeptForConnectOnly) {
    QEL_IN_POLKIT_SANDBOX(true, nothingMore);
    TtyAgent agent(getpid(), TtyAgent::Answer::Right, kPassword);
    Client client;
    EXPECT_EQ(client.connect(), "");
    EXPECT_EQ(agent.prompts(), 1);
    EXPECT_NE(agent.transcript().find(actionLine(vpn_helper::kConnectAction)), std::string::npos) << agent.transcript();
    EXPECT_NE(agent.transcript().find(kConnectPrompt), std::string::npos) << agent.transcript();
    client.disconnect();

    EXPECT_EQ(client.connect(), "");
    EXPECT_EQ(agent.prompts(), 1) << agent.transcript();
    client.disconnect();

    EXPECT_EQ(Client::rule(false), std::nullopt);
    EXPECT_EQ(agent.prompts(), 2);
    EXPECT_NE(agent.transcript().find(actionLine(vpn_helper::kPasswordRuleAction)), std::string::npos)
        << agent.transcript();
}

TEST(RealPolkit, AWrongPasswordIsNotAccepted) {
    QEL_IN_POLKIT_SANDBOX(false, nothingMore);
    TtyAgent agent(getpid(), TtyAgent::Answer::Wrong, kPassword);
    Client client;
    EXPECT_EQ(client.connect(), "The administrator password was not accepted.");
    EXPECT_EQ(agent.prompts(), 1);
    EXPECT_NE(agent.transcript().find("AUTHENTICATION FAILED"), std::string::npos) << agent.transcript();
}

TEST(RealPolkit, WithoutAnAgentNothingAsks) {
    QEL_IN_POLKIT_SANDBOX(false, nothingMore);
    Client client;
    EXPECT_EQ(client.connect(), kNoAgent);
    EXPECT_EQ(Client::rule(true), std::string(kNoAgent));
}

// The user gives up at the prompt (Ctrl-C at pkttyagent's): nothing runs.
TEST(RealPolkit, AnAbandonedPromptConnectsNothingAndWritesNoRule) {
    QEL_IN_POLKIT_SANDBOX(false, [](const std::string& dir) {
        EXPECT_FALSE(g_file_test((dir + "/rules.d/" + kRuleFile).c_str(), G_FILE_TEST_EXISTS));
    });
    // The interrupted agent is gone; each attempt gets one of its own.
    {
        TtyAgent agent(getpid(), TtyAgent::Answer::Interrupt, kPassword);
        Client client;
        EXPECT_EQ(client.connect(), "The administrator password was not accepted.");
        EXPECT_EQ(agent.prompts(), 1);
    }
    TtyAgent agent(getpid(), TtyAgent::Answer::Interrupt, kPassword);
    EXPECT_EQ(Client::rule(true), "The administrator password was not accepted.");
    EXPECT_EQ(agent.prompts(), 1);
}

// With the rule, connect runs without a prompt (outside any keep time: the
// only answer so far was for the rule's own action); without it, it asks.
TEST(RealPolkit, TheRuleLetsConnectRunUnaskedUntilItIsRemoved) {
    QEL_IN_POLKIT_SANDBOX(true, nothingMore);
    ASSERT_TRUE(rulesLoaded(1));
    TtyAgent agent(getpid(), TtyAgent::Answer::Right, kPassword);
    Client client;
    ASSERT_EQ(Client::rule(true), std::nullopt);
    EXPECT_EQ(agent.prompts(), 1);
    ASSERT_TRUE(rulesLoaded(2));
    EXPECT_EQ(client.connect(), "");
    EXPECT_EQ(agent.prompts(), 1) << agent.transcript();
    client.disconnect();

    ASSERT_EQ(Client::rule(false), std::nullopt);
    EXPECT_EQ(agent.prompts(), 2);
    ASSERT_TRUE(rulesLoaded(3));
    EXPECT_EQ(client.connect(), "");
    EXPECT_EQ(agent.prompts(), 3) << agent.transcript();
    client.disconnect();
}

// Another first argument matches none of the app's actions: pkexec falls
// back to its own (the administrator's password for any program), and the
// helper, run anyway, refuses.
TEST(RealPolkit, AnyOtherArgumentIsRefused) {
    QEL_IN_POLKIT_SANDBOX(false, nothingMore);
    TtyAgent agent(getpid(), TtyAgent::Answer::Right, kPassword);
    const std::vector<std::string> argv{EngineConfig().pkexec, "--disable-internal-agent", canonicalHelper(),
                                        "somethingelse"};
    const auto result = test::runTask(runProcess(argv), 30000);
    EXPECT_EQ(result.exitStatus, vpn_helper::kFailureExit) << result.err;
    EXPECT_EQ(result.err, std::string(vpn_helper::kBadArguments) + "\n");
    EXPECT_EQ(agent.transcript().find("com.tavrio.qel"), std::string::npos) << agent.transcript();
}

// The helper's rule file itself, written for root through the pkexec
// stand-in into a directory bound over polkit's in a mount namespace of its
// own; and every argument vector but the two modes refused before anything
// is done.
TEST(HelperRule, TheRuleIsRootsAndAllowsOnlyThisConnectCommand) {
    if (geteuid() != 0 || !g_file_test(std::string(vpn_helper::kRuleDir).c_str(), G_FILE_TEST_IS_DIR))
        GTEST_SKIP() << "needs root and " << vpn_helper::kRuleDir;
    test::ScratchDir dir;
    auto helper = [&](std::vector<std::string> args) {
        std::vector<std::string> argv{"/usr/bin/unshare",
                                      "--mount",
                                      "--propagation",
                                      "private",
                                      "/bin/sh",
                                      "-c",
                                      "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"",
                                      dir.path,
                                      std::string(vpn_helper::kRuleDir),
                                      QEL_SOURCE_DIR "/tests/support/fake-pkexec",
                                      canonicalHelper()};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::runProgram(argv);
    };
    auto names = [&] {
        std::vector<std::string> found;
        GDir* listing = g_dir_open(dir.path.c_str(), 0, nullptr);
        while (const char* name = listing ? g_dir_read_name(listing) : nullptr) found.emplace_back(name);
        if (listing) g_dir_close(listing);
        return found;
    };
    const auto path = dir.path + "/" + std::string(vpn_helper::kRulePrefix) + "0.rules";

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{},
                                                                                      {"somethingelse"},
                                                                                      {"connect", "now"},
                                                                                      {"password-rule"},
                                                                                      {"password-rule", "yes"},
                                                                                      {"password-rule", "on", "off"},
                                                                                      {"--connect"}}) {
        const auto run = helper(args);
        EXPECT_FALSE(run.ok) << testing::PrintToString(args);
        EXPECT_EQ(run.err, std::string(vpn_helper::kBadArguments) + "\n") << testing::PrintToString(args);
    }
    EXPECT_TRUE(names().empty());

    ASSERT_TRUE(helper({"password-rule", "on"}).ok);
    EXPECT_EQ(names(), std::vector<std::string>{path.substr(dir.path.size() + 1)});
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    const auto rule = test::readText(path);
    for (const auto& part : {"action.id == \"" + std::string(vpn_helper::kConnectAction) + "\"",
                             std::string("subject.user == \"root\""), std::string("subject.local && subject.active"),
                             "action.lookup(\"command_line\") == \"" + canonicalHelper() + " connect\"",
                             std::string("return polkit.Result.YES;")})
        EXPECT_NE(rule.find(part), std::string::npos) << part << "\n" << rule;
    EXPECT_EQ(count(rule, "polkit.Result."), 1) << rule;

    ASSERT_TRUE(helper({"password-rule", "off"}).ok);
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(helper({"password-rule", "off"}).ok) << "nothing to remove is no failure";
}
