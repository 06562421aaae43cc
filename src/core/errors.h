#pragma once
// Error types shared by every subsystem.

#include <glib.h>

#include <stdexcept>
#include <string>

namespace qel {

// A time limit ran out.
class TimeoutError : public std::runtime_error {
public:
    TimeoutError() : std::runtime_error("The operation timed out") {}
};

// A failure reported by GLib/GIO, with its domain and code kept for callers
// that tell failures apart.
class GErrorException : public std::runtime_error {
public:
    GErrorException(GQuark domain, int code, const std::string& message)
        : std::runtime_error(message), domain(domain), code(code) {}
    bool matches(GQuark d, int c) const { return domain == d && code == c; }

    GQuark domain;
    int code;
};

// Throws the error as a GErrorException and frees it; does nothing for null.
void throwIfError(GError* error);

}  // namespace qel
