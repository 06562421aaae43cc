#pragma once
// Reading a stream to its end without letting it grow past a limit.

#include <gio/gio.h>

#include <cstddef>
#include <optional>
#include <string>

#include "core/gobject_ptr.h"
#include "core/task.h"

namespace qel {

// Reads the stream to its end in chunks on the main loop. Nothing when it
// holds more than maxBytes: reading stops one byte past the limit, the rest
// is never read. A failed read throws GErrorException (G_IO_ERROR_CANCELLED
// when cancel was cancelled).
Task<std::optional<std::string>> readAtMost(GObjectPtr<GInputStream> stream, std::size_t maxBytes,
                                            GCancellable* cancel);

}  // namespace qel
