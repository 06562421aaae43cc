#pragma once
// Country and city of an IP address or host name, from public geolocation
// services, remembered in memory for the run and on disk for a week.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/future.h"
#include "core/json.h"
#include "core/task.h"
#include "geo/geo_cache.h"
#include "service/geo_info.h"

namespace qel {

class Geo {
public:
    Geo() = delete;

    // Completes with the place of the address or host in text (an optional
    // ":port" is ignored), or with nothing. Never fails.
    static Task<std::optional<GeoInfo>> lookup(std::string text);

private:
    using Answer = std::optional<GeoInfo>;

    // The cache key of an input: trimmed, without a ":port"; "" when the
    // input names nothing.
    static std::string _lookupKey(const std::string& text);
    // Resolves the key when it is a host name, then asks the services.
    static Task<Answer> _find(std::string key);
    // The first address of a host name, within 6 seconds.
    static Task<std::optional<std::string>> _resolve(std::string host);
    // The first answer among queries that run side by side.
    static Task<Answer> _firstOf(std::vector<Task<Answer>> queries);

    // One GET of a JSON object, within 5 seconds; nothing on any failure.
    static Task<std::optional<Json>> _json(std::string url);
    static Task<Answer> _fromGeojs(std::string address);
    static Task<Answer> _fromIpwho(std::string address);
    static Task<Answer> _fromIpinfo(std::string address);
    static Task<Answer> _fromIpapi(std::string address);
    static Task<Answer> _fromCountryIs(std::string address);
    // A checked GeoInfo: nothing unless the code is two characters.
    static Answer _info(const std::string& ip, const std::string& code, const std::string& country,
                        const std::string& city);
    static std::string _countryName(const std::string& code);

    // "geo.json" in the user's cache directory, under "tavrio".
    static std::string _diskFile();
    static Task<void> _loadDisk();
    static Task<void> _saveDisk();

    static inline GeoCache _cache;
    static inline std::map<std::string, Future<Answer>> _pending;
    // The one load of the disk cache, started by the first lookup.
    static inline std::optional<Future<void>> _diskLoad;
};

}  // namespace qel
