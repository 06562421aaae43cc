#pragma once
// A profile fetched fresh from the service by its key, for the tray's Connect
// and for restarting a tunnel whose OpenVPN ended. Nobody keeps a profile
// around for these: it holds the private key.

#include <optional>
#include <string>

#include "core/task.h"
#include "service/profile.h"

namespace qel {

// The account's profile that the key matches; nothing when it is gone or
// the service did not answer.
Task<std::optional<Profile>> fetchProfile(ProfileKey key);

}  // namespace qel
