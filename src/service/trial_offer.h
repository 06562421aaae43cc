#pragma once
// The free-trial offer: where a trial node can be started, for how long, and
// whether the account already had its trial.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "service/geo_info.h"

namespace qel {

struct TrialLocation {
    std::string id;
    std::string name = "Trial location";
    std::string ip;
    std::optional<GeoInfo> geo;

    bool operator==(const TrialLocation&) const = default;

    static TrialLocation fromJson(const Json& object);
};

struct TrialOffer {
    std::vector<TrialLocation> locations;
    std::int64_t days = 3;
    bool used = false;

    bool operator==(const TrialOffer&) const = default;

    // Throws ReplyFormatError when a member has the wrong type.
    static TrialOffer fromJson(const Json& object);
};

}  // namespace qel
