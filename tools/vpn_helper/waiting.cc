/*
 * Turns stop signals into bytes on a pipe, so that poll can wait for them beside other
 * descriptors, and bounds waits and writes by a steady-clock deadline. installStopSignals returns
 * the read end, which callers include in the lists they give waitReadable.
 */
#include "waiting.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include "helper_failure.h"

namespace qel::vpn_helper {

namespace {

int signalWriteFd = -1;

// Only calls write, which is allowed in a signal handler. If the non-blocking pipe is full the
// byte is lost harmlessly, since the pipe is readable already.
void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = write(signalWriteFd, &byte, 1);
}

// When several are ready, the first in the caller's list wins, so order sets priority. A timeout
// of -1 waits without limit.
int waitFor(std::initializer_list<int> fds, int timeoutMs) {
    std::vector<pollfd> polled;
    for (int fd : fds) polled.push_back({fd, POLLIN, 0});
    while (true) {
        int n = poll(polled.data(), polled.size(), timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw HelperFailure("Waiting failed.");
        if (n == 0) return -1;
        for (const auto& p : polled)
            if (p.revents) return p.fd;
    }
}

}  // namespace

int installStopSignals() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw HelperFailure("Could not prepare for stop signals.");
    // Set before the handlers go in, as a signal may arrive immediately after.
    signalWriteFd = fds[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    return fds[0];
}

int waitReadable(std::initializer_list<int> fds, Clock::time_point deadline) {
    while (true) {
        // Rounds down, so less than a millisecond left counts as expired. With 2500 ms left, the
        // polls last at most 1000, 1000 and 500.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return -1;
        // A poll ends early only for a reason; the loop covers clock steps.
        int fd = waitFor(fds, int(std::min<long long>(left, 1000)));
        if (fd >= 0) return fd;
    }
}

int waitReadable(std::initializer_list<int> fds) { return waitFor(fds, -1); }

bool writeBefore(int fd, std::string_view text, Clock::time_point deadline) {
    while (!text.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        int n = poll(&p, 1, int(std::min<long long>(left, 1000)));
        if (n < 0 && errno != EINTR) return false;
        if (n <= 0) continue;
        // Checked before writing, since a write to a pipe with no reader raises SIGPIPE.
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
        // Room for PIPE_BUF bytes does not block a pipe.
        ssize_t written = write(fd, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        // Drops only what was accepted: with a PIPE_BUF of 4096, 10000 bytes go out as 4096, 4096
        // and 1808 if each write is complete.
        text.remove_prefix(std::size_t(written));
    }
    return true;
}

}  // namespace qel::vpn_helper
