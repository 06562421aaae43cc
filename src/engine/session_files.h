#pragma once
// File steps of an engine run that GIO does not offer in one call.

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/gobject_ptr.h"
#include "core/task.h"

namespace qel {

// The bytes the open file holds from offset to its current end ("" when it
// is not longer than offset), or nothing when it cannot be read. The file
// may have lost its name meanwhile: an open file stays readable.
Task<std::optional<std::string>> readFrom(GObjectPtr<GFileInputStream> stream, std::int64_t offset);

// Text of n characters, each a base-36 digit ("0"-"9", "a"-"z") drawn from
// the system's cryptographically secure random source.
std::string randomBase36(std::size_t n);

}  // namespace qel
