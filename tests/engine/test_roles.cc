/*
 * Lets a test go on in a second copy of its own program. startRole runs this executable again,
 * filtered to the current test and with the role in the environment, where role() tells the copy
 * which part to play. runAsNobody builds on that: as root it starts the copy as kNobody and turns
 * its exit status into an expectation, while the copy gets RunHere and runs the body. A test and
 * its role can talk in lines, one using say and the other readLine or awaitLine.
 */
#include "test_roles.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/errors.h"
#include "scripted_platform_engine.h"
#include "support/child_process.h"
#include "support/loop.h"

namespace qel::test {

namespace {

constexpr int kNobodyRunMs = 240'000;

// Gives the suite.name form that --gtest_filter takes, such as RootSide.Something. It needs a
// running test, since current_test_info is null outside one.
std::string currentTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

std::string selfPath() {
    GCharPtr path(g_file_read_link("/proc/self/exe", nullptr));
    if (!path) throw std::runtime_error("cannot find this test program");
    return path.get();
}

// A temporary directory of the unprivileged user's own, made once and
// removed when the test program ends.
std::string nobodyTmp() {
    static const ScratchDir dir;
    // The directory is made with mode 0700, so an unprivileged kNobody can use it only as its
    // owner. The result is kept: after a failure each later call throws too.
    static const bool handedOver = chown(dir.path.c_str(), kNobody, kNobody) == 0;
    if (!handedOver) throw std::runtime_error("cannot hand " + dir.path + " to uid " + std::to_string(kNobody));
    return dir.path;
}

}  // namespace

std::string role() {
    const char* value = std::getenv("QEL_TEST_ROLE");
    return value ? value : "";
}

GObjectPtr<GSubprocess> startRole(const std::string& roleName, bool asNobody, bool captureOutput) {
    return startRole(roleName, RoleOptions{.asNobody = asNobody, .captureOutput = captureOutput});
}

GObjectPtr<GSubprocess> startRole(const std::string& roleName, const RoleOptions& options) {
    const bool asNobody = options.asNobody;
    const auto self = selfPath();
    const auto filter = "--gtest_filter=" + currentTest();
    // The command is built from the outside in: wrapper, then setpriv, then this program, so the
    // wrapper itself still starts as the current user.
    std::vector<std::string> args = options.wrapper;
    if (asNobody) {
        const auto id = std::to_string(kNobody);
        args.insert(args.end(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                 "--inh-caps=+setuid,+setgid", "--ambient-caps=+setuid,+setgid"});
    }
    args.push_back(self);
    args.push_back(filter);
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    int flags = options.pipeInput ? G_SUBPROCESS_FLAGS_STDIN_PIPE : 0;
    if (options.captureOutput) flags |= G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE;
    auto launcher = adopt(g_subprocess_launcher_new(GSubprocessFlags(flags)));
    g_subprocess_launcher_setenv(launcher.get(), "QEL_TEST_ROLE", roleName.c_str(), TRUE);
    if (asNobody) {
        const auto tmp = nobodyTmp();
        for (const char* name : {"TMPDIR", "HOME", "XDG_RUNTIME_DIR"})
            g_subprocess_launcher_setenv(launcher.get(), name, tmp.c_str(), TRUE);
    }
    GError* error = nullptr;
    auto child = adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error));
    throwIfError(error);
    return child;
}

int waitRole(GSubprocess* child, int ms) {
    // -1 stands for a role that ran out of time or was ended by a signal, so neither passes for
    // exit status 0.
    if (!endsWithin(child, ms)) return -1;
    return g_subprocess_get_if_exited(child) ? g_subprocess_get_exit_status(child) : -1;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string readLine(GDataInputStream* lines) {
    GCharPtr line(g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr));
    if (!line) throw std::runtime_error("the other side ended");
    return line.get();
}

std::string awaitLine(GDataInputStream* lines, const std::string& mark) {
    while (true) {
        auto line = readLine(lines);
        // With the mark "pid ", the line "pid 42" gives "42". Without a match the loop ends only
        // when readLine throws.
        if (line.starts_with(mark)) return line.substr(mark.size());
        std::cout << "  | " << line << "\n";
    }
}

void say(const std::string& line) { std::cout << line << std::endl; }

std::string link(const std::string& path) {
    GCharPtr target(g_file_read_link(path.c_str(), nullptr));
    return target ? target.get() : "";
}

std::vector<int> processesOf(const std::string& name) {
    std::vector<int> found;
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    while (const char* entry = proc ? g_dir_read_name(proc) : nullptr) {
        const std::string pid = entry;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto status = readText("/proc/" + pid + "/status");
        // A process that has gone, or that this user may not inspect, gives an empty link and so
        // matches no non-empty name.
        if (link("/proc/" + pid + "/exe").ends_with(name) && status.find("State:\tZ") == std::string::npos)
            found.push_back(std::atoi(entry));
    }
    if (proc) g_dir_close(proc);
    return found;
}

Delegation runAsNobody() {
    // Asked first, because the child is no longer root and would otherwise report NeedsRoot and
    // skip the body.
    if (role() == kNobodyRole) {
        EXPECT_EQ(getuid(), kNobody);
        EXPECT_EQ(geteuid(), kNobody);
        return Delegation::RunHere;
    }
    if (geteuid() != 0) return Delegation::NeedsRoot;
    auto child = startRole(kNobodyRole, true);
    EXPECT_EQ(waitRole(child.get(), kNobodyRunMs), 0) << "the user side, as uid " << kNobody << ", failed (above)";
    return Delegation::Delegated;
}

}  // namespace qel::test
