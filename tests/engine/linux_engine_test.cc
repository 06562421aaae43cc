// LinuxEngine's four platform operations, with every system path moved into
// a scratch directory.

#include "engine/linux_engine.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/errors.h"
#include "scripted_engine.h"
#include "support/loop.h"

using namespace qel;
using test::ScratchDir;

namespace {

using Strings = std::vector<std::string>;

class TestLinuxEngine : public LinuxEngine {
public:
    explicit TestLinuxEngine(EngineConfig config) : LinuxEngine({}, {}, {}, std::move(config)) {}
    using LinuxEngine::extraOptions;
    using LinuxEngine::findOpenVpn;
    using LinuxEngine::runAsRoot;
    using LinuxEngine::sessionDir;
};

void makeFile(const std::string& path, const std::string& text = "", mode_t mode = 0755) {
    auto parent = path.substr(0, path.rfind('/'));
    g_mkdir_with_parents(parent.c_str(), 0755);
    test::appendText(path, text);
    chmod(path.c_str(), mode);
}

}  // namespace

TEST(LinuxEngine, FindsOpenVpnInItsFixedOrder) {
    const Strings places{"/usr/sbin/openvpn", "/usr/bin/openvpn", "/sbin/openvpn", "/usr/local/sbin/openvpn"};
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

TEST(LinuxEngine, SessionDirectoriesAreFreshPrivateAndUnderTheRightBase) {
    ScratchDir root;
    const auto runtime = root.path + "/runtime", home = root.path + "/home";
    g_mkdir_with_parents(runtime.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    struct Case {
        const char* runtime;  // nullptr: not set
        std::string base;
    };
    for (const auto& c : std::vector<Case>{
             {runtime.c_str(), runtime},
             {"/nonexistent/runtime", home + "/.cache"},
             {nullptr, home + "/.cache"},
         }) {
        if (c.runtime)
            setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        TestLinuxEngine engine({});
        auto first = test::runTask(engine.sessionDir());
        auto second = test::runTask(engine.sessionDir());
        const auto parent = c.base + "/tavrio/session";
        EXPECT_EQ(first.substr(0, parent.size()), parent) << first;
        EXPECT_EQ(second.substr(0, parent.size()), parent) << second;
        EXPECT_GT(first.size(), parent.size());
        EXPECT_NE(first, second);
        struct stat st {};
        ASSERT_EQ(stat(first.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(g_rmdir(first.c_str()), 0) << "not empty: " << first;
    }
}

TEST(LinuxEngine, SessionDirectoryWithoutHomeGoesUnderTheTemporaryDirectory) {
    ScratchDir root;
    setenv("TMPDIR", root.path.c_str(), 1);
    unsetenv("HOME");
    unsetenv("XDG_RUNTIME_DIR");
    TestLinuxEngine engine({});
    auto dir = test::runTask(engine.sessionDir());
    EXPECT_EQ(dir.substr(0, root.path.size() + 22), root.path + "/.cache/tavrio/session") << dir;
}

TEST(LinuxEngine, UnwritableSessionBaseFails) {
    ScratchDir root;
    const auto blocker = root.path + "/runtime";
    makeFile(blocker + "/tavrio", "a file where the directory should be", 0600);
    setenv("XDG_RUNTIME_DIR", blocker.c_str(), 1);
    TestLinuxEngine engine({});
    EXPECT_THROW(test::runTask(engine.sessionDir()), GErrorException);
}

TEST(LinuxEngine, ChoosesAtMostOneDnsHelper) {
    struct Case {
        bool resolvedDir, resolvedHelper, resolvconf, resolvconfHelper;
        std::string helper;  // "resolved", "resolvconf" or "" for none
    };
    for (const auto& c : std::vector<Case>{
             {true, true, true, true, "resolved"},
             {true, true, false, false, "resolved"},
             {true, false, true, true, ""},
             {false, true, true, true, "resolvconf"},
             {false, true, true, false, ""},
             {false, true, false, true, ""},
         }) {
        ScratchDir root;
        EngineConfig config;
        config.resolvedDir = root.path + "/run/systemd/resolve";
        config.resolvedHelper = root.path + "/etc/openvpn/update-systemd-resolved";
        config.resolvconf = root.path + "/sbin/resolvconf";
        config.resolvconfHelper = root.path + "/etc/openvpn/update-resolv-conf";
        if (c.resolvedDir) g_mkdir_with_parents(config.resolvedDir.c_str(), 0755);
        if (c.resolvedHelper) makeFile(config.resolvedHelper);
        if (c.resolvconf) makeFile(config.resolvconf);
        if (c.resolvconfHelper) makeFile(config.resolvconfHelper);
        TestLinuxEngine engine(config);
        Strings expected;
        if (!c.helper.empty()) {
            auto path = c.helper == "resolved" ? config.resolvedHelper : config.resolvconfHelper;
            expected = {"--script-security", "2", "--up", path, "--down", path, "--down-pre"};
        }
        EXPECT_EQ(engine.extraOptions(), expected)
            << c.resolvedDir << c.resolvedHelper << c.resolvconf << c.resolvconfHelper;
    }
}

TEST(LinuxEngine, RunsTheCommandThroughPkexecAndMapsItsExitStatus) {
    struct Case {
        std::string script;  // the stand-in pkexec's body
        std::optional<std::string> result;
    };
    for (const auto& c : std::vector<Case>{
             {"exec \"$@\"\n", std::nullopt},
             {"exit 126\n", "Administrator password was not given."},
             {"echo 'Error getting authority' >&2; exit 127\n", "The administrator password was not accepted."},
             {"exit 1\n", "Could not start the VPN engine"},
             {"printf '  \\n' >&2; exit 1\n", "Could not start the VPN engine"},
             {"printf '\\n  Options error: bad\\n\\n' >&2; exit 1\n",
              "Could not start the VPN engine: Options error: bad"},
             {"kill -9 $$\n", "Could not start the VPN engine"},
         }) {
        ScratchDir root;
        const auto pkexec = root.path + "/pkexec";
        makeFile(pkexec, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + root.path + "/args'\n" + c.script);
        EngineConfig config;
        config.pkexec = pkexec;
        TestLinuxEngine engine(config);
        auto command = "touch '" + root.path + "/ran'";
        EXPECT_EQ(test::runTask(engine.runAsRoot(command)), c.result) << c.script;
        EXPECT_EQ(test::fileText(root.path + "/args"), "/bin/sh\n-c\n" + command + "\n");
        EXPECT_EQ(g_file_test((root.path + "/ran").c_str(), G_FILE_TEST_EXISTS), !c.result) << c.script;
    }
}

TEST(LinuxEngine, MissingOrBrokenPkexec) {
    ScratchDir root;
    EngineConfig config;
    config.pkexec = root.path + "/no-pkexec";
    EXPECT_EQ(test::runTask(TestLinuxEngine(config).runAsRoot("true")),
              "The password prompt (pkexec) is missing. Install it with: sudo apt install pkexec");

    // There, but not a program: the launcher cannot start at all.
    config.pkexec = root.path + "/not-a-program";
    makeFile(config.pkexec, "plain text", 0644);
    EXPECT_THROW(test::runTask(TestLinuxEngine(config).runAsRoot("true")), GErrorException);
}
