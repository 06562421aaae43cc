#pragma once
// Runs a root-protected program with an argument vector (no shell), a fixed
// PATH and nothing else of the environment, some text on its standard
// input, and a deadline after which it is killed. Plain C++ and POSIX.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::dns_step {

using Clock = std::chrono::steady_clock;

// The first of the paths that exists, if only root can change it.
std::optional<std::string> findRootProgram(const std::vector<std::string_view>& paths);

// The program's exit status, or -1 when it could not start, was killed or
// missed the deadline. Its output goes to outputFd (-1: /dev/null).
int runProgram(const std::string& path, const std::vector<std::string>& args, const std::string& input,
               Clock::time_point deadline, int outputFd);

}  // namespace qel::dns_step
