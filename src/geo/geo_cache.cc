/*
 * Entries sit in a vector and the map holds each key's index there; nothing is removed or
 * reordered, so indexes stay right.
 */
#include "geo/geo_cache.h"

namespace qel {

const GeoInfo* GeoCache::find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void GeoCache::put(const std::string& key, const GeoInfo& info) {
    auto [it, added] = index_.emplace(key, entries_.size());
    if (added)
        entries_.emplace_back(key, info);
    else
        entries_[it->second].second = info;
}

}  // namespace qel
