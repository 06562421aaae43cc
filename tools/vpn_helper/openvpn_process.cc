#include "openvpn_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "helper_failure.h"

namespace qel::vpn_helper {

namespace {

constexpr int kStopGraceMs = 2000;
// How often the socket's appearance is looked for: the engine's connect waits on it.
constexpr int kSocketPollMs = 2;
// Without a pidfd, how often OpenVPN's end is looked for.
constexpr int kReapPollMs = 10;

// Only what OpenVPN needs to find its own tools; nothing of the caller's.
constexpr const char* kEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeOpenVpn(const char* program, char* const argv[], const char* dir, int errorFd) {
    setsid();
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    signal(SIGPIPE, SIG_DFL);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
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

OpenVpnProcess::OpenVpnProcess(const std::string& program, const std::vector<std::string>& args,
                               const std::string& dir) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) throw HelperFailure("Could not start OpenVPN.");
    pid_ = fork();
    if (pid_ < 0) {
        close(errorPipe[0]);
        close(errorPipe[1]);
        throw HelperFailure(std::string("Could not start OpenVPN: ") + std::strerror(errno));
    }
    if (pid_ == 0) becomeOpenVpn(program.c_str(), argv.data(), dir.c_str(), errorPipe[1]);
    close(errorPipe[1]);
    int code = 0;
    ssize_t got;
    do {
        got = read(errorPipe[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    close(errorPipe[0]);
    pidFd_ = int(syscall(SYS_pidfd_open, pid_, 0));
    if (got == sizeof code) {
        ended(-1);
        throw HelperFailure("Could not start " + program + ": " + std::strerror(code));
    }
}

OpenVpnProcess::~OpenVpnProcess() {
    stop();
    if (pidFd_ >= 0) close(pidFd_);
}

// Whether OpenVPN has ended within timeoutMs (-1: wait for it); reaps it.
bool OpenVpnProcess::ended(int timeoutMs) {
    if (reaped_) return true;
    if (pidFd_ >= 0) {
        pollfd p{pidFd_, POLLIN, 0};
        int n;
        do {
            n = poll(&p, 1, timeoutMs);
        } while (n < 0 && errno == EINTR);
        if (n == 0) return false;
        waitpid(pid_, nullptr, 0);
    } else {
        // No pidfd (an old kernel): look every few milliseconds.
        for (int waited = 0;; waited += kReapPollMs) {
            int r = waitpid(pid_, nullptr, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) break;
            if (timeoutMs >= 0 && waited >= timeoutMs) return false;
            usleep(kReapPollMs * 1000);
        }
    }
    reaped_ = true;
    return true;
}

OpenVpnProcess::Outcome OpenVpnProcess::waitListening(const std::string& socket, Input& input, int stopFd,
                                                      int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (ended(0)) return Outcome::Ended;
        if (isSocket(socket)) return Outcome::Listening;
        if (Clock::now() >= deadline) return Outcome::TooSlow;
        int ready = waitReadable({input.fd(), stopFd}, Clock::now() + std::chrono::milliseconds(kSocketPollMs));
        if (ready == stopFd || (ready == input.fd() && !input.drain())) return Outcome::Abandoned;
    }
}

void OpenVpnProcess::watch(Input& input, int stopFd) {
    while (!reaped_) {
        int ready = pidFd_ >= 0 ? waitReadable({pidFd_, input.fd(), stopFd})
                                : waitReadable({input.fd(), stopFd}, Clock::now() + std::chrono::milliseconds(100));
        if (ready == stopFd || (ready == input.fd() && !input.drain())) {
            stop();
            return;
        }
        if (ready == pidFd_ || ready < 0) ended(0);
    }
}

void OpenVpnProcess::stop() {
    if (pid_ <= 0 || reaped_) return;
    kill(pid_, SIGTERM);
    if (ended(kStopGraceMs)) return;
    kill(pid_, SIGKILL);
    ended(-1);
}

}  // namespace qel::vpn_helper
