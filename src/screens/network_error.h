#pragma once
// What a screen says when the service could not be reached at all.

namespace qel {

inline constexpr const char* kNetworkError = "Network error. Please try again.";

}  // namespace qel
