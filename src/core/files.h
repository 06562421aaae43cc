#pragma once
// Small files read and written on the main loop without blocking it.

#include <optional>
#include <string>

#include "core/task.h"

namespace qel {

// The whole file, or nothing when it is missing or unreadable.
Task<std::optional<std::string>> readFile(std::string path);

// Replaces the file's contents in one step: the text goes to a new private
// (mode 600) file in the same directory, which is then renamed over the old
// one, so readers see the old file or the new one, never a mix, and a crash
// during the write leaves the old file whole. Missing parent directories are
// created. Throws GErrorException on failure.
Task<void> writeFileAtomic(std::string path, std::string contents);

// Creates the directory and its missing parents (mode 700 for new ones).
// Throws GErrorException on failure.
Task<void> makeDirectories(std::string path);

}  // namespace qel
