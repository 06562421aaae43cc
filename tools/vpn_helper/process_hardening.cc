/*
 * Replaces process state inherited from the caller with fixed values: signal dispositions,
 * resource limits, the OOM score adjustment and the session. Limits come from one table, with a
 * fallback where a hard limit cannot be raised. Leaving the session may fork; the parent then
 * stays in a wait loop, relaying signals through forkedChild and copying the exit status, while
 * only the child returns to the caller.
 */
#include "process_hardening.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <string>

#include "helper_failure.h"
#include "openvpn/helper_protocol.h"

namespace qel::vpn_helper {

namespace {

constexpr rlim_t kMiB = 1024 * 1024;

struct Limit {
    int resource;
    const char* name;
    rlim_t value;
};

// RLIMIT_AS and RLIMIT_DATA stay unlimited: a finite value ends a build
// with AddressSanitizer, which reserves terabytes of address space.
constexpr Limit kLimits[] = {
    {RLIMIT_AS, "RLIMIT_AS", RLIM_INFINITY},
    {RLIMIT_DATA, "RLIMIT_DATA", RLIM_INFINITY},
    {RLIMIT_CORE, "RLIMIT_CORE", 0},
    {RLIMIT_STACK, "RLIMIT_STACK", 8 * kMiB},
    {RLIMIT_NOFILE, "RLIMIT_NOFILE", 1024},
    {RLIMIT_FSIZE, "RLIMIT_FSIZE", RLIM_INFINITY},
    {RLIMIT_CPU, "RLIMIT_CPU", RLIM_INFINITY},
    {RLIMIT_LOCKS, "RLIMIT_LOCKS", RLIM_INFINITY},
    {RLIMIT_RTTIME, "RLIMIT_RTTIME", RLIM_INFINITY},
    {RLIMIT_NPROC, "RLIMIT_NPROC", RLIM_INFINITY},
    {RLIMIT_SIGPENDING, "RLIMIT_SIGPENDING", RLIM_INFINITY},
    {RLIMIT_MSGQUEUE, "RLIMIT_MSGQUEUE", RLIM_INFINITY},
    {RLIMIT_RSS, "RLIMIT_RSS", RLIM_INFINITY},
    {RLIMIT_MEMLOCK, "RLIMIT_MEMLOCK", 8 * kMiB},
    {RLIMIT_NICE, "RLIMIT_NICE", 0},
    {RLIMIT_RTPRIO, "RLIMIT_RTPRIO", 0},
};
static_assert(std::size(kLimits) == RLIMIT_NLIMITS, "every resource limit has a value");

// Read by the signal handler. The -1 means no child yet, and passOn checks for it because kill(-1)
// would signal every process it may reach.
pid_t forkedChild = -1;

void passOn(int sig) {
    if (forkedChild > 0) kill(forkedChild, sig);
}

}  // namespace

void ignoreCallerSignals() {
    for (int sig : {SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ, SIGXCPU, SIGPIPE}) signal(sig, SIG_IGN);
}

void resetCallerLimits() {
    for (const auto& limit : kLimits) {
        rlimit value{limit.value, limit.value};
        if (setrlimit(limit.resource, &value) == 0) continue;
        // Without CAP_SYS_RESOURCE (a container's root) a hard limit cannot
        // be raised: the soft one goes as high as the hard one allows.
        rlimit now{};
        if (errno == EPERM && getrlimit(limit.resource, &now) == 0) {
            // With 1024 wanted and a hard limit of 512, the soft limit becomes 512. RLIM_INFINITY
            // is the largest rlim_t, so for it std::min yields the hard limit.
            value = {std::min(limit.value, now.rlim_max), now.rlim_max};
            if (setrlimit(limit.resource, &value) == 0) continue;
        }
        throw HelperFailure(std::string("Could not set ") + limit.name + ": " + std::strerror(errno));
    }
    const int fd = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    const bool reset = fd >= 0 && write(fd, "0", 1) == 1;
    if (fd >= 0) close(fd);
    if (!reset) throw HelperFailure(std::string("Could not reset the OOM score: ") + std::strerror(errno));
}

void leaveCallerSession() {
    if (setsid() >= 0) return;
    if (errno != EPERM) throw HelperFailure(std::string("Could not start a session: ") + std::strerror(errno));
    // EPERM means this process leads its group, which setsid() does not allow. A forked child has
    // a new process ID and leads no group, so its own setsid() can succeed.
    const pid_t child = fork();
    if (child < 0) throw HelperFailure(std::string("Could not start a session: ") + std::strerror(errno));
    if (child == 0) {
        if (setsid() < 0) throw HelperFailure(std::string("Could not start a session: ") + std::strerror(errno));
        return;
    }
    // Set before the handlers are installed, so passOn already has a child to signal when it first
    // runs.
    forkedChild = child;
    struct sigaction action {};
    action.sa_handler = passOn;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    int status = 0;
    // The handlers are installed without SA_RESTART, so a relayed signal interrupts waitpid with
    // EINTR and the loop waits on.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) _exit(kFailureExit);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kFailureExit);
}

}  // namespace qel::vpn_helper
