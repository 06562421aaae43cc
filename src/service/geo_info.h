#pragma once
// Where an IP address is: read from the service's profile and trial-location
// objects, and built from the public geolocation services.

#include <optional>
#include <string>

#include "core/json.h"

namespace qel {

struct GeoInfo {
    std::string ip;       // the address the place belongs to; may be empty
    std::string code;     // two-letter country code, upper case
    std::string country;  // never empty: the code itself when no name is known
    std::string city;     // may be empty

    bool operator==(const GeoInfo&) const = default;

    // From a profile or trial-location object: none unless "country_code",
    // trimmed and upper-cased, is exactly two characters.
    static std::optional<GeoInfo> fromJson(const Json& object);
};

}  // namespace qel
