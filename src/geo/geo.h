#pragma once
// Country and city of an IP address or host name, from public geolocation
// services, remembered in memory for the run and on disk for a week.

#include <optional>
#include <string>

#include "core/task.h"
#include "service/geo_info.h"

namespace qel {

class Geo {
public:
    Geo() = delete;

    // Completes with the place of the address or host in text (an optional
    // ":port" is ignored), or with nothing. Never fails.
    static Task<std::optional<GeoInfo>> lookup(std::string text);
};

}  // namespace qel
