// The administrator helper against its own caller: a user who starts it
// with a terminal, limits, an OOM score or pipes of their choosing, many
// times at once, or after a helper that left a session behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "openvpn/helper_protocol.h"
#include "support/child_process.h"
#include "support/loop.h"
#include "support/needs.h"
#include "support/openvpn_node.h"
#include "test_roles.h"

using namespace qel;
using test::OpenVpnNode;

namespace {

// The trailing hyphen in kUserSessions ends the uid, so "session-65534-" cannot match the
// directory of a longer uid such as 655341.
const std::string kUid = std::to_string(test::kNobody);
const std::string kUserSessions = std::string(vpn_helper::kSessionRoot) + "/session-" + kUid + "-";

// readlink writes no terminating zero, so the string is built from the returned length. A failure
// gives "", which matches no session prefix, so a process that ends during a scan simply drops
// out.
std::string readLink(const std::string& path) {
    char buffer[4096];
    auto n = readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, std::size_t(n)) : "";
}

// Processes anywhere whose working directory is one of the user's session
// directories: OpenVPN and whatever it started, even when orphaned.
std::vector<int> sessionProcesses() {
    std::vector<int> pids;
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    while (const char* name = proc ? g_dir_read_name(proc) : nullptr) {
        const int pid = std::atoi(name);
        // Names in /proc that are not numbers give 0 from atoi and are skipped. A prefix test also
        // catches a process whose directory is already removed, since the kernel then only appends
        // " (deleted)" to the link.
        if (pid > 0 && readLink("/proc/" + std::string(name) + "/cwd").starts_with(kUserSessions) &&
            OpenVpnNode::alive(pid))
            pids.push_back(pid);
    }
    if (proc) g_dir_close(proc);
    return pids;
}

std::vector<std::string> userSessionDirs() {
    std::vector<std::string> found;
    GDir* dir = g_dir_open(std::string(vpn_helper::kSessionRoot).c_str(), 0, nullptr);
    while (const char* name = dir ? g_dir_read_name(dir) : nullptr) {
        const auto path = std::string(vpn_helper::kSessionRoot) + "/" + name;
        if (path.starts_with(kUserSessions)) found.push_back(path);
    }
    if (dir) g_dir_close(dir);
    return found;
}

// Tries the lock without waiting. A lock file that cannot be opened counts as free, and closing
// the descriptor gives back a lock won here, so the probe leaves nothing held.
bool userLockFree() {
    const auto path = std::string(vpn_helper::kSessionRoot) + "/user-" + kUid + ".lock";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// Waits up to five seconds for the processes, then looks at the directories and the lock just
// once, so call it after the helper has ended.
void expectNothingLeft() {
    EXPECT_TRUE(test::runUntil([] { return sessionProcesses().empty(); }, 5000)) << "a process of the session runs";
    EXPECT_EQ(userSessionDirs(), std::vector<std::string>{});
    EXPECT_TRUE(userLockFree());
}

std::string procText(int pid, const char* name) { return test::readText("/proc/" + std::to_string(pid) + "/" + name); }

// CPU time spent by a process, in seconds.
double cpuSeconds(int pid) {
    // The second field of stat is the program name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last ")" and the space behind it.
    std::istringstream fields(procText(pid, "stat").substr(procText(pid, "stat").rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // The first field read here is number 3, the state; 14 and 15 are user and system time in
    // clock ticks. With 100 ticks a second, 120 and 30 add up to 1.5 seconds.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::atof(field.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// What the caller does in its own process before it runs the pkexec
// stand-in, which becomes root again for the helper.
using CallerSetup = std::function<void()>;

// Runs in the child between fork and exec, so limits, the session and the OOM score set here pass
// on to the programs started after it.
void runSetup(gpointer data) { (*static_cast<CallerSetup*>(data))(); }

// The helper as uid 65534 starts it, talked to in the protocol's words.
class Caller {
public:
    // A caller given ownStdout hands that descriptor over for good and has no out_, so line() and
    // start() are only for callers without it.
    explicit Caller(CallerSetup setup = {}, int ownStdout = -1) : setup_(std::move(setup)) {
        const auto config = OpenVpnNode::engineConfig();
        std::vector<std::string> args{"/usr/bin/setpriv",
                                      "--reuid=" + kUid,
                                      "--regid=" + kUid,
                                      "--clear-groups",
                                      "--inh-caps=+setuid,+setgid",
                                      "--ambient-caps=+setuid,+setgid",
                                      config.pkexec,
                                      config.helper,
                                      "connect"};
        // These pointers borrow from args, which must stay unchanged until the spawn.
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        auto flags = G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE;
        if (ownStdout < 0) flags |= G_SUBPROCESS_FLAGS_STDOUT_PIPE;
        auto launcher = adopt(g_subprocess_launcher_new(GSubprocessFlags(flags)));
        if (ownStdout >= 0) g_subprocess_launcher_take_stdout_fd(launcher.get(), ownStdout);
        if (setup_) g_subprocess_launcher_set_child_setup(launcher.get(), runSetup, &setup_, nullptr);
        process_ = adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), nullptr));
        if (ownStdout < 0) out_ = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
    }
    ~Caller() {
        // The identifier is null once the process has ended and been collected, so only one still
        // running is killed. This also clears up when a failed ASSERT leaves a test early.
        if (process_ && g_subprocess_get_identifier(process_.get())) g_subprocess_force_exit(process_.get());
    }

    int pid() const {
        const char* id = g_subprocess_get_identifier(process_.get());
        return id ? std::atoi(id) : -1;
    }
    void send(const std::string& text) {
        g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_.get()), text.data(), text.size(), nullptr,
                                  nullptr, nullptr);
    }
    // The header announces both sizes, here 12 bytes for the password, and the two texts follow
    // with nothing between them.
    void sendRequest(const std::string& profile) {
        const std::string password = "bcdefghijk23";
        send(vpn_helper::requestHeader({password.size(), profile.size()}) + password + profile);
    }
    // Blocks until a whole line or the end of the stream. The line comes without its newline, and
    // "<end>" stands for end or error so that it cannot pass for an empty line.
    std::string line() {
        GCharPtr text(g_data_input_stream_read_line(out_.get(), nullptr, nullptr, nullptr));
        return text ? text.get() : "<end>";
    }
    // Up to "started"; the session directory.
    std::string start(const std::string& profile) {
        // The order is the protocol's: request, directory line, "go", started line. A wrong answer
        // at either reading gives "", and error() may then tell why.
        sendRequest(profile);
        auto dir = line();
        if (!dir.starts_with(vpn_helper::kDirPrefix)) return "";
        send("go\n");
        return line() == vpn_helper::kStarted ? dir.substr(vpn_helper::kDirPrefix.size()) : "";
    }
    void closeInput() { g_output_stream_close(g_subprocess_get_stdin_pipe(process_.get()), nullptr, nullptr); }
    // The exit status once it ended within ms; -1 when killed by a signal or late.
    int wait(int ms) { return test::waitRole(process_.get(), ms); }
    // Makes a single read of up to 4096 bytes, which blocks while standard error is open and
    // silent.
    std::string error() {
        char buffer[4096];
        auto n =
            g_input_stream_read(g_subprocess_get_stderr_pipe(process_.get()), buffer, sizeof buffer, nullptr, nullptr);
        return n > 0 ? std::string(buffer, std::size_t(n)) : "";
    }

private:
    // The launcher gets the address of this member, so it has to exist before the spawn.
    CallerSetup setup_;
    GObjectPtr<GSubprocess> process_;
    GObjectPtr<GDataInputStream> out_;
};

// Leaves the hard limit as it was. Going over the soft one raises a signal, SIGXFSZ for file size
// or SIGXCPU for CPU time, that by default ends the process.
void lowerSoftLimit(int resource, rlim_t value) {
    rlimit limit{};
    getrlimit(resource, &limit);
    limit.rlim_cur = value;
    setrlimit(resource, &limit);
}

}  // namespace

TEST(RootSide, WhatTheCallerPassesOnCannotEndTheHelper) {
    QEL_NEEDS_ROOT("to start the helper as another user");
    OpenVpnNode node;
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct Attack {
        const char* name;
        CallerSetup setup;
        std::function<void(Caller&)> during;
    };
    const Attack attacks[] = {
        // The helper leads its group on the user's terminal, as a shell job
        // does, and the user presses Ctrl+\.
        {"SIGQUIT from the terminal",
         [slave] {
             // Only a session leader without a terminal can take one with TIOCSCTTY, so setsid has
             // to come first.
             setsid();
             ioctl(slave, TIOCSCTTY, 0);
         },
         [master](Caller&) {
             ASSERT_EQ(write(master, "\x1c", 1), 1);
             // Gives the signal time to arrive before the test counts the surviving processes.
             test::runFor(300);
         }},
        {"RLIMIT_FSIZE", [] { lowerSoftLimit(RLIMIT_FSIZE, 1); }, [](Caller&) {}},
        {"RLIMIT_CPU and a flood on standard input", [] { lowerSoftLimit(RLIMIT_CPU, 1); },
         [](Caller& caller) {
             const std::string flood(65536, 'f');
             // Stops at 1.5 seconds of CPU time, past the soft limit of 1, or after 8 seconds on
             // the clock.
             const auto until = g_get_monotonic_time() + 8 * G_USEC_PER_SEC;
             while (cpuSeconds(caller.pid()) < 1.5 && g_get_monotonic_time() < until) caller.send(flood);
             // Without this check a flood that used too little CPU time would pass without the
             // limit ever being reached.
             EXPECT_GT(cpuSeconds(caller.pid()), 1.0) << "the flood did not cost the helper a second";
         }},
        {"oom_score_adj 1000",
         [] {
             int fd = open("/proc/self/oom_score_adj", O_WRONLY);
             if (fd >= 0 && write(fd, "1000", 4) == 4) close(fd);
         },
         [](Caller& caller) {
             // The child set 1000 and a score is inherited, so 0 here shows that it was put back
             // on the way, for the helper and for OpenVPN.
             EXPECT_EQ(procText(caller.pid(), "oom_score_adj"), "0\n");
             for (int pid : sessionProcesses()) EXPECT_EQ(procText(pid, "oom_score_adj"), "0\n");
         }},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.name);
        Caller caller(attack.setup);
        const auto dir = caller.start(node.clientProfile());
        ASSERT_FALSE(dir.empty()) << caller.error();
        ASSERT_EQ(sessionProcesses().size(), 1u);
        attack.during(caller);
        EXPECT_EQ(sessionProcesses().size(), 1u) << "OpenVPN did not survive";
        caller.closeInput();
        // A helper killed by a signal gives -1, so 0 means that it ended in order once its input
        // closed.
        EXPECT_EQ(caller.wait(10000), 0) << "the helper did not end by itself";
        expectNothingLeft();
    }
    close(master);
    close(slave);
}

TEST(RootSide, ACallerThatNeverReadsCannotHoldTheHelper) {
    QEL_NEEDS_ROOT("to start the helper as another user");
    OpenVpnNode node;
    int pipeFds[2];
    // Non-blocking, so that filling the pipe ends with an error instead of hanging the test.
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string page(4096, 'p');
    while (write(pipeFds[1], page.data(), page.size()) > 0) {
    }
    // Single bytes use up whatever room was too small for a whole page.
    while (write(pipeFds[1], "p", 1) > 0) {
    }
    // The flag belongs to the open pipe, which the child shares. Clearing it makes the helper's
    // write block on the full pipe instead of failing at once.
    fcntl(pipeFds[1], F_SETFL, 0);
    Caller caller({}, pipeFds[1]);
    caller.sendRequest(node.clientProfile());
    caller.closeInput();
    EXPECT_EQ(caller.wait(12000), vpn_helper::kFailureExit) << "the helper waits on its full output";
    EXPECT_EQ(caller.error(), "The app did not take the VPN helper's answer.\n");
    expectNothingLeft();
    // The read end stays open until now; closed earlier, it would turn the helper's blocked write
    // into a broken pipe.
    close(pipeFds[0]);
}

TEST(RootSide, TwentyHelpersOfOneUserHoldOneLockAndNothingElse) {
    QEL_NEEDS_ROOT("to start the helper as another user");
    OpenVpnNode node;
    std::vector<std::unique_ptr<Caller>> callers;
    // All twenty start before the first wait, so that they compete for the lock.
    for (int i = 0; i < 20; ++i) callers.push_back(std::make_unique<Caller>());
    // No request sent yet: all but the lock's holder end without reading one.
    Caller* holder = nullptr;
    for (auto& caller : callers) {
        if (caller->wait(5000) == vpn_helper::kFailureExit) {
            EXPECT_EQ(caller->error(), std::string(vpn_helper::kInUse) + "\n");
            continue;
        }
        EXPECT_EQ(holder, nullptr) << "two helpers hold the lock";
        holder = caller.get();
    }
    ASSERT_NE(holder, nullptr);
    // wait() gave up on the holder and ended it; a fresh one takes the lock.
    ASSERT_TRUE(test::runUntil(userLockFree, 5000));
    Caller next;
    ASSERT_FALSE(next.start(node.clientProfile()).empty()) << next.error();
    EXPECT_EQ(sessionProcesses().size(), 1u);
    next.closeInput();
    EXPECT_EQ(next.wait(10000), 0);
    expectNothingLeft();
}

TEST(RootSide, AStartEndsTheUsersStaleSessionsAndTheLogIsTheUsersToReadOnly) {
    QEL_NEEDS_ROOT("to leave sessions behind");
    OpenVpnNode node;
    const std::string root(vpn_helper::kSessionRoot);
    // The result is ignored because the directory may already exist.
    mkdir(root.c_str(), 0711);
    // One of this user's, one of a user with no helper, one of a user whose
    // helper runs (its lock held).
    const std::string own = kUserSessions + "Stale1", free = root + "/session-12345-Stale2",
                      busy = root + "/session-12346-Stale3";
    for (const auto& dir : {own, free, busy}) {
        ASSERT_EQ(mkdir(dir.c_str(), 0711), 0) << dir;
        test::writeText(dir + "/openvpn.log", "old\n");
    }
    // The test plays the running helper of user 12346: the lock lasts as long as this descriptor,
    // which therefore stays open until the end.
    int busyLock = open((root + "/user-12346.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(busyLock, LOCK_EX | LOCK_NB), 0);

    Caller caller;
    const auto dir = caller.start(node.clientProfile());
    ASSERT_FALSE(dir.empty()) << caller.error();
    // The list holds just the new directory, so the stale one of the same user is gone.
    EXPECT_EQ(userSessionDirs(), std::vector<std::string>{dir});
    EXPECT_FALSE(g_file_test(free.c_str(), G_FILE_TEST_EXISTS));
    EXPECT_TRUE(g_file_test((busy + "/openvpn.log").c_str(), G_FILE_TEST_EXISTS));

    // The log: root's, its user may read it, nobody else (not root's group either).
    const auto log = dir + "/openvpn.log";
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    auto readAs = [&](const std::string& uid, int flags) {
        // The redirection alone opens the file, and the shell fails if it may not. Appending
        // neither truncates nor writes, so the log stays as it is even if the open succeeds. $0 is
        // the log's path, given after the script.
        const std::string shell = flags == O_RDONLY ? "exec < \"$0\"" : "exec >> \"$0\"";
        const std::string command =
            "/usr/bin/setpriv --reuid=" + uid + " --regid=" + uid + " --clear-groups /bin/sh -c '" + shell + "' " + log;
        int status = -1;
        g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr);
        return g_spawn_check_wait_status(status, nullptr);
    };
    EXPECT_TRUE(readAs(kUid, O_RDONLY));
    EXPECT_FALSE(readAs(kUid, O_WRONLY));
    EXPECT_FALSE(readAs("12345", O_RDONLY));

    caller.closeInput();
    EXPECT_EQ(caller.wait(10000), 0);
    expectNothingLeft();
    close(busyLock);
    // expectNothingLeft looks only at kUid's sessions, so the busy one is removed by hand, its log
    // first because rmdir needs an empty directory.
    unlink((busy + "/openvpn.log").c_str());
    rmdir(busy.c_str());
    unlink((root + "/user-12346.lock").c_str());
}
