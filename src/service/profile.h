#pragma once
// One VPN node of the account, as the service's profiles endpoint lists it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "service/geo_info.h"

namespace qel {

struct Profile {
    std::int64_t id = 0;
    std::string name = "Profile";
    std::optional<std::string> expiry;
    std::optional<std::string> status;  // the node's state as the service names it
    std::string ovpn;                   // the OpenVPN configuration of the node
    bool trial = false;
    std::optional<std::string> renew;  // site path that renews the node
    std::optional<GeoInfo> geo;

    bool operator==(const Profile&) const = default;

    // Throws ReplyFormatError when a member has the wrong type.
    static Profile fromJson(const Json& object);
};

// Which node a profile is, kept without its OpenVPN text: the service's id,
// or the name where the service gave no id (0).
struct ProfileKey {
    std::int64_t id = 0;
    std::string name;

    bool operator==(const ProfileKey&) const = default;
    static ProfileKey of(const Profile& profile) { return {profile.id, profile.name}; }
    bool matches(const Profile& profile) const {
        return id != 0 && profile.id != 0 ? id == profile.id : name == profile.name;
    }
};

// The profiles of the profiles endpoint's reply: a list, or an object whose
// "profiles" member is one (absent or null: none). Throws ReplyFormatError
// for any other shape.
std::vector<Profile> profileList(const Json& reply);

}  // namespace qel
