#pragma once
// Where the program's own words go. The diagnostic lines people and tests read
// go to standard output or standard error, unchanged; failures that are
// handled by dropping them go to GLib's debug log in the domain of the folder
// that drops them ("qel-web", "qel-engine", ...: G_LOG_DOMAIN of each
// folder's target), shown only when G_MESSAGES_DEBUG names the domain or is
// "all".

#include <string_view>

namespace qel {

// A line on standard output, flushed at once.
void printLine(std::string_view line);
// A line on standard error.
void printProblem(std::string_view line);
// A line in the debug log of domain.
void debugLine(const char* domain, std::string_view line);

// Call only from a catch handler that drops the failure it caught: writes
// "<what> failed: <the failure>" to the debug log of domain. OwnerGone is
// never dropped: it is thrown on from here, so that a coroutine whose owner
// ended leaves at once.
void swallowed(const char* domain, std::string_view what);

}  // namespace qel
