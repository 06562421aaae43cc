#pragma once
// Waiting on several descriptors at once, and the stop signals as one of them.

#include <chrono>
#include <initializer_list>
#include <string_view>

namespace qel::vpn_helper {

using Clock = std::chrono::steady_clock;

// Makes SIGTERM, SIGINT and SIGHUP readable on the returned descriptor, so
// that every wait of the helper can end on them and tidy up.
int installStopSignals();

// Waits until one of the descriptors is readable (or closed) or the deadline
// passes; returns that descriptor, or -1 at the deadline.
int waitReadable(std::initializer_list<int> fds, Clock::time_point deadline);
// The same without a deadline.
int waitReadable(std::initializer_list<int> fds);

// Writes text to fd, each piece once poll finds room, so that a caller that
// never reads cannot hold the helper: the descriptor stays blocking (it may
// be the user's terminal, shared with others). false when not all of it
// went out by the deadline.
bool writeBefore(int fd, std::string_view text, Clock::time_point deadline);

}  // namespace qel::vpn_helper
