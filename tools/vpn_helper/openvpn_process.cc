#include "openvpn_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "helper_failure.h"

namespace qel::vpn_helper {

namespace {

// The clock of the group's end: a second SIGTERM to OpenVPN this long after
// the first, and SIGKILL to the group this long after the second.
constexpr int kSecondTermMs = 1000;
constexpr int kKillMs = 2000;
// How long output still in the pipe is read once OpenVPN has ended: a
// process that left the group may hold the pipe open for ever.
constexpr int kLastOutputMs = 200;
// How often the socket's appearance is looked for: the engine's connect waits on it.
constexpr int kSocketPollMs = 2;
// Without a pidfd, how often OpenVPN's end is looked for.
constexpr int kReapPollMs = 10;

// Only what OpenVPN needs to find its own tools; nothing of the caller's.
constexpr const char* kEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeOpenVpn(const char* program, char* const argv[], const char* dir, pid_t helper, int outputFd,
                                int errorFd) {
    // Should the helper die however it may, OpenVPN is told to end; a
    // helper already gone before the call is seen through getppid().
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != helper) _exit(1);
    setsid();
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    dup2(outputFd, 1);
    dup2(outputFd, 2);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ, SIGXCPU})
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(dir) == 0) {
        // The error pipe closes itself on exec; anything else beyond
        // standard error goes now.
        if (errorFd > 3) close_range(3, unsigned(errorFd) - 1, 0);
        close_range(unsigned(errorFd) + 1, ~0U, 0);
        execve(program, argv, const_cast<char* const*>(kEnvironment));
    }
    int code = errno;
    [[maybe_unused]] auto written = write(errorFd, &code, sizeof code);
    _exit(1);
}

bool isSocket(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

OpenVpnProcess::OpenVpnProcess(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                               LogWriter& log)
    : log_(log) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int outputPipe[2];
    if (pipe2(outputPipe, O_CLOEXEC) != 0) throw HelperFailure("Could not start OpenVPN.");
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        close(outputPipe[0]);
        close(outputPipe[1]);
        throw HelperFailure("Could not start OpenVPN.");
    }
    const pid_t helper = getpid();
    pid_ = fork();
    if (pid_ == 0) becomeOpenVpn(program.c_str(), argv.data(), dir.c_str(), helper, outputPipe[1], errorPipe[1]);
    const int forkError = errno;
    close(errorPipe[1]);
    close(outputPipe[1]);
    output_ = outputPipe[0];
    // Only the helper reads this end: it may wait on it without blocking.
    fcntl(output_, F_SETFL, O_NONBLOCK);
    if (pid_ < 0) {
        close(errorPipe[0]);
        close(output_);
        throw HelperFailure(std::string("Could not start OpenVPN: ") + std::strerror(forkError));
    }
    int code = 0;
    ssize_t got;
    do {
        got = read(errorPipe[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    close(errorPipe[0]);
    pidFd_ = int(syscall(SYS_pidfd_open, pid_, 0));
    if (got == sizeof code) {
        ended(-1);
        if (pidFd_ >= 0) close(pidFd_);
        if (output_ >= 0) close(output_);
        throw HelperFailure("Could not start " + program + ": " + std::strerror(code));
    }
}

OpenVpnProcess::~OpenVpnProcess() {
    stop();
    if (pidFd_ >= 0) close(pidFd_);
    if (output_ >= 0) close(output_);
}

bool OpenVpnProcess::exited() const {
    siginfo_t info{};
    // WNOWAIT: OpenVPN stays a zombie, so its process group's ID cannot be
    // taken by another process before the group is ended.
    return waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

bool OpenVpnProcess::pumpOutput() {
    char chunk[65536];
    while (true) {
        ssize_t n = read(output_, chunk, sizeof chunk);
        if (n > 0) {
            log_.add(std::string_view(chunk, std::size_t(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        close(output_);
        output_ = -1;
        return false;
    }
}

void OpenVpnProcess::reap() {
    // What OpenVPN started and left behind goes with it.
    kill(-pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kLastOutputMs);
    while (output_ >= 0 && waitReadable({output_}, deadline) == output_ && pumpOutput()) {
    }
    log_.finish();
}

bool OpenVpnProcess::ended(int timeoutMs) {
    if (reaped_) return true;
    const auto deadline =
        timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!exited()) {
        if (Clock::now() >= deadline) return false;
        const auto step =
            pidFd_ >= 0 ? deadline : std::min(deadline, Clock::now() + std::chrono::milliseconds(kReapPollMs));
        const int ready = waitReadable({pidFd_, output_}, step);
        if (ready >= 0 && ready == output_) pumpOutput();
    }
    reap();
    return true;
}

OpenVpnProcess::Outcome OpenVpnProcess::waitListening(const std::string& socket, Input& input, int stopFd,
                                                      int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (ended(0)) return Outcome::Ended;
        if (isSocket(socket)) return Outcome::Listening;
        if (Clock::now() >= deadline) return Outcome::TooSlow;
        int ready =
            waitReadable({stopFd, input.fd(), output_}, Clock::now() + std::chrono::milliseconds(kSocketPollMs));
        if (ready == stopFd || (ready == input.fd() && !input.drain())) return Outcome::Abandoned;
        if (ready >= 0 && ready == output_) pumpOutput();
    }
}

void OpenVpnProcess::watch(Input& input, int stopFd) {
    while (!reaped_) {
        int ready = pidFd_ >= 0
                        ? waitReadable({stopFd, input.fd(), pidFd_, output_})
                        : waitReadable({stopFd, input.fd(), output_}, Clock::now() + std::chrono::milliseconds(100));
        if (ready == stopFd || (ready == input.fd() && !input.drain())) {
            stop();
            return;
        }
        if (ready >= 0 && ready == output_) pumpOutput();
        ended(0);
    }
}

void OpenVpnProcess::stop() {
    if (pid_ <= 0 || reaped_) return;
    // The SIGTERMs go to OpenVPN alone: its down step, which it starts in
    // its group while it ends, would die of one just after its exec, before
    // it ignores them. SIGKILL bounds the whole group.
    kill(pid_, SIGTERM);
    if (ended(kSecondTermMs)) return;
    kill(pid_, SIGTERM);
    if (ended(kKillMs)) return;
    kill(-pid_, SIGKILL);
    ended(-1);
}

}  // namespace qel::vpn_helper
