#pragma once
// Child processes on the main loop.

#include <cstdint>
#include <string>
#include <vector>

#include "core/task.h"

namespace qel {

struct ProcessResult {
    // The exit status when the program ended normally, else -1 (killed by a signal).
    int exitStatus = -1;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    bool captureOutput = true;  // collect standard output and standard error
    bool quiet = false;         // otherwise discard them (when not captured)
    // Kills the program and throws TimeoutError after this many milliseconds (0: no limit).
    std::int64_t timeoutMs = 0;
};

// Runs argv[0] (looked up on PATH) with the given arguments and waits for its
// end. A program that cannot be started throws GErrorException.
Task<ProcessResult> runProcess(std::vector<std::string> argv, ProcessOptions options = {});

}  // namespace qel
