#pragma once
// Host names to addresses through GIO's default resolver (the system's, or
// the stand-in a test installed).

#include <cstdint>
#include <optional>
#include <string>

#include "core/task.h"

namespace qel {

// The text form of the first address the resolver gives for host; none when
// the lookup fails or has not answered within limitMs (it is cancelled then;
// the wait ends at the limit even while the system's lookup goes on).
Task<std::optional<std::string>> firstAddress(std::string host, std::int64_t limitMs);

}  // namespace qel
