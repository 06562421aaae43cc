#pragma once
// File steps of an engine run that GIO does not offer in one call.

#include <cstdint>
#include <optional>
#include <string>

#include "core/task.h"

namespace qel {

// The bytes the file holds from offset to its current end ("" when it is not
// longer than offset), or nothing when it cannot be opened or read.
Task<std::optional<std::string>> readFrom(std::string path, std::int64_t offset);

// Deletes the directory with everything in it; errors are ignored.
Task<void> removeTree(std::string path);

// Creates a new private (mode 700) directory with a unique name that begins
// with prefix, inside parent, in one atomic step. Throws GErrorException.
std::string makeUniqueDirectory(const std::string& parent, const std::string& prefix);

// Text of n characters, each a base-36 digit ("0"-"9", "a"-"z") drawn from
// the system's cryptographically secure random source.
std::string randomBase36(std::size_t n);

}  // namespace qel
