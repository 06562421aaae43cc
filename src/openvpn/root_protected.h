#pragma once
// Whether only the administrator can change a file: what runs as
// administrator must never be a file that anyone else could replace.
// Plain C++, for the engine and the administrator helper alike.

#include <string>

namespace qel {

// True when the path (symbolic links resolved) and every directory above it
// are owned by root and writable by neither group nor others; a directory
// writable by others counts when it has the sticky bit (as /tmp).
bool rootProtected(const std::string& path);

}  // namespace qel
