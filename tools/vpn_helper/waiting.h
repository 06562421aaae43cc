#pragma once
// Waiting on several descriptors at once, and the stop signals as one of them.

#include <chrono>
#include <initializer_list>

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

}  // namespace qel::vpn_helper
