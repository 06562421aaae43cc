/*
 * Writes lines to stdout, stderr and GLib's debug log, and turns a caught exception into such a
 * debug line.
 */
#include "core/diagnostics.h"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <string>

#include "core/lifetime.h"

namespace qel {

void printLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printProblem(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

void debugLine(const char* domain, std::string_view line) {
    // The length is passed along because a string_view need not end in a null byte.
    g_log(domain, G_LOG_LEVEL_DEBUG, "%.*s", static_cast<int>(line.size()), line.data());
}

void swallowed(const char* domain, std::string_view what) {
    // Call this only from a catch block: the bare throw below needs an exception in flight, and
    // without one the program terminates.
    rethrowIfOwnerGone();
    std::string failure = "an unknown failure";
    try {
        throw;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        // Not OwnerGone, which went on above.
    }
    debugLine(domain, std::string(what) + " failed: " + failure);
}

}  // namespace qel
