/*
 * Loads the account's whole profile list and returns the first one the key matches; a caught
 * failure gives the same empty result as no match.
 */
#include "connection/profile_fetch.h"

#include "core/diagnostics.h"
#include "service/api.h"

namespace qel {

Task<std::optional<Profile>> fetchProfile(ProfileKey key) {
    std::vector<Profile> profiles;
    try {
        profiles = co_await Api::profiles();
    } catch (const std::exception&) {
        swallowed(G_LOG_DOMAIN, "Fetching the profiles");
        co_return std::nullopt;
    }
    for (auto& profile : profiles) {
        if (key.matches(profile)) co_return profile;
    }
    co_return std::nullopt;
}

}  // namespace qel
