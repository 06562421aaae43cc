#pragma once
// What the helper resets of its caller's process before it reads anything:
// pkexec passes on the caller's signal dispositions, controlling terminal,
// session, resource limits and OOM score, all of which the user chooses.

namespace qel::vpn_helper {

// Ignores the signals a terminal or a limit sends (QUIT, TSTP, TTIN, TTOU,
// XFSZ, XCPU) and PIPE; INT, TERM and HUP stay the helper's stop signals.
void ignoreCallerSignals();

// Sets every resource limit to a fixed value and the OOM score adjustment
// to 0. Throws HelperFailure when one cannot be set.
void resetCallerLimits();

// Leaves the caller's session and terminal. Where the helper leads its
// process group (as a shell job does) it forks once: the parent only passes
// INT, TERM and HUP on and ends with the child's status; the child returns.
void leaveCallerSession();

}  // namespace qel::vpn_helper
