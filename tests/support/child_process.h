#pragma once
// Small pieces the OpenVPN test nodes share: starting a program that ends
// with this process, stopping it gently, and whole-file text and directory
// helpers for their scratch directories.

#include <gio/gio.h>

#include <csignal>
#include <string>
#include <vector>

#include "core/gobject_ptr.h"

namespace qel::test {

// Starts argv with its output silenced; the program gets SIGTERM when this
// process ends, also by a crash or SIGKILL. Throws on failure.
GObjectPtr<GSubprocess> startEndingWithParent(const std::vector<std::string>& argv);

// Waits up to ms for the process to end (running the main loop); else
// kills it, waits for that, and says false.
bool endsWithin(GSubprocess* process, int ms);

// signal (SIGTERM unless given), then up to 3 s for the end (running the
// main loop), then SIGKILL.
void stopGently(GObjectPtr<GSubprocess> process, int signal = SIGTERM);

struct ProgramRun {
    bool ok = false;  // started and exited with status 0
    std::string out, err;
};
// Runs argv to its end without the main loop, capturing its output.
ProgramRun runProgram(const std::vector<std::string>& argv);

// The whole file ("" when it cannot be read) / written whole, or throws.
std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);

// A new private directory /tmp/<prefix>-XXXXXX, and its removal with all it holds.
std::string makeScratchDir(const std::string& prefix);
void removeTree(const std::string& dir);

}  // namespace qel::test
