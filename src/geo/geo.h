#pragma once
// Country and city of an IP address or host name, from public geolocation
// services, remembered in memory for the run and on disk for a week.

#include <cstdint>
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

// The readers of what the services and the disk cache say, apart from the
// requests and the file.
enum class GeoService { Geojs, Ipwho, Ipinfo, Ipapi, CountryIs };
// The place a service's reply object gives for the address, or nothing.
std::optional<GeoInfo> readGeoReply(GeoService service, const std::string& address, const Json& reply);
// Puts the entries of a "geo.json" text that were written at most a week
// before nowMs into the cache, in file order. A text that is not a JSON
// object adds nothing; a stamp that is not a number ends the reading.
void readGeoFile(const std::string& text, std::int64_t nowMs, GeoCache& cache);
// A checked place: nothing unless the code, trimmed and upper-cased, is two
// characters; the country is the code when it is blank.
std::optional<GeoInfo> checkedGeoInfo(const std::string& ip, const std::string& code, const std::string& country,
                                      const std::string& city);
// The English name of a country code, or the code itself, trimmed and
// upper-cased.
std::string countryName(const std::string& code);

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
    static std::string lookupKey(const std::string& text);
    // Resolves the key when it is a host name, then asks the services.
    static Task<Answer> find(std::string key);
    // The first answer among queries that run side by side.
    static Task<Answer> firstAnswer(std::vector<Task<Answer>> queries);

    // One GET of a JSON object, within 5 seconds; nothing on any failure.
    static Task<std::optional<Json>> fetchJson(std::string url);
    static Task<Answer> fromGeojs(std::string address);
    static Task<Answer> fromIpwho(std::string address);
    static Task<Answer> fromIpinfo(std::string address);
    static Task<Answer> fromIpapi(std::string address);
    static Task<Answer> fromCountryIs(std::string address);

    // "geo.json" in the user's cache directory, under "tavrio".
    static std::string diskFile();
    static Task<void> loadDisk();
    // Saves the cache; a save asked for while one runs is made after it, so
    // the file always ends with the newest cache.
    static Task<void> saveDisk();
    static Task<void> writeDisk();

    static inline GeoCache cache_;
    static inline std::map<std::string, Future<Answer>> pending_;
    // The one load of the disk cache, started by the first lookup.
    static inline std::optional<Future<void>> diskLoad_;
    static inline bool saving_ = false;
    static inline bool saveAgain_ = false;
};

}  // namespace qel
