#pragma once
// Files that only the user running the program may have written, for data
// that steers what the program shows (caches in the user's directories).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/task.h"

namespace qel {

// The content of a regular file owned by the user running the program.
// Nothing when it is missing, is a symbolic link or anything but a regular
// file, belongs to someone else, holds more than maxBytes, or cannot be read.
// The checks hold for the very file that is read, even if the path is
// switched meanwhile.
Task<std::optional<std::string>> readOwnFile(std::string path, std::size_t maxBytes);

// Sets the permission bits of the file or directory itself, in a worker of
// GIO's (no process is started; a symbolic link is not followed). Throws
// GErrorException.
Task<void> setMode(std::string path, std::uint32_t mode);

// Creates the directory and its missing parents, then closes the directory
// itself to everyone but its owner (mode 700). Throws GErrorException.
Task<void> makePrivateDirectory(std::string path);

}  // namespace qel
