#pragma once
// The memory cache of geolocation answers: a map from lookup key to place
// that remembers the order in which keys first entered it, which is the
// order of the disk file.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/geo_info.h"

namespace qel {

class GeoCache {
public:
    // The entry for the key, or null. Valid until the next put.
    const GeoInfo* find(const std::string& key) const;
    // Stores or replaces the entry; a replaced key keeps its place.
    void put(const std::string& key, const GeoInfo& info);
    // Every entry, in the order in which its key first entered.
    const std::vector<std::pair<std::string, GeoInfo>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, GeoInfo>> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace qel
