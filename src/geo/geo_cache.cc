#include "geo/geo_cache.h"

namespace qel {

const GeoInfo* GeoCache::find(const std::string& key) const {
    auto it = _index.find(key);
    return it == _index.end() ? nullptr : &_entries[it->second].second;
}

void GeoCache::put(const std::string& key, const GeoInfo& info) {
    auto [it, added] = _index.emplace(key, _entries.size());
    if (added)
        _entries.emplace_back(key, info);
    else
        _entries[it->second].second = info;
}

}  // namespace qel
