/*
 * Starts a child process, feeds it text through a pipe and waits for it within a deadline.
 * runProgram builds the arguments and opens the descriptors before fork, the child only sets up
 * descriptors and signals before execve, and the parent writes the input, closes the pipe and
 * hands the child to reap, which collects it whether it ended in time or was killed.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "openvpn/root_protected.h"

namespace qel::dns_step {

namespace {

constexpr const char* kEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};

int remainingMs(Clock::time_point deadline) {
    // A passed deadline must give 0, as poll takes a negative timeout to mean waiting without end.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits for the child until the deadline; kills it after that.
int reap(pid_t pid, Clock::time_point deadline) {
    // A pidfd turns readable when the process ends, so one poll covers both the exit and the
    // deadline. Without one, the loop below asks about every 5 ms.
    int pidFd = int(syscall(SYS_pidfd_open, pid, 0));
    bool done = false;
    if (pidFd >= 0) {
        pollfd p{pidFd, POLLIN, 0};
        int n;
        do {
            n = poll(&p, 1, remainingMs(deadline));
        } while (n < 0 && errno == EINTR);
        done = n > 0;
        close(pidFd);
    } else {
        while (!done && Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            usleep(5000);
        }
    }
    if (!done) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // done is tested too: a child that exits by itself after the deadline, before the kill reaches
    // it, still counts as late.
    return done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<std::string> findRootProgram(const std::vector<std::string_view>& paths) {
    for (auto path : paths) {
        std::string p(path);
        struct stat st {};
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (rootProtected(p)) return p;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

int runProgram(const std::string& path, const std::vector<std::string>& args, const std::string& input,
               Clock::time_point deadline, int outputFd) {
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int feed[2];
    // Close-on-exec shuts the child's copy of the write end at execve; with that copy open, the
    // program would never see the end of its own input.
    if (pipe2(feed, O_CLOEXEC) != 0) return -1;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        // Async-signal-safe calls only until exec.
        const int out = outputFd >= 0 ? outputFd : null;
        dup2(feed[0], 0);
        dup2(out, 1);
        dup2(out, 2);
        // Ignored signals stay ignored across execve, so the defaults are put back for the
        // program.
        for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
        execve(path.c_str(), argv.data(), const_cast<char* const*>(kEnvironment));
        _exit(127);
    }
    close(feed[0]);
    if (null >= 0) close(null);
    if (pid < 0) {
        close(feed[1]);
        return -1;
    }
    // The text is a few hundred bytes, well within a pipe's buffer; a
    // program that never reads it still gets its end of input.
    std::size_t done = 0;
    while (done < input.size()) {
        ssize_t n = write(feed[1], input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    close(feed[1]);
    return reap(pid, deadline);
}

}  // namespace qel::dns_step
