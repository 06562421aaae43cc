// The disk cache "geo.json" from any text: every entry kept has a checked
// place, and reading the same text again into the filled cache changes
// nothing.

#include <glib.h>

#include "fuzz_check.h"
#include "geo/geo.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text(data, size);
    // A fixed "now" keeps runs repeatable; stamps in the seeds lie near it.
    constexpr std::int64_t now = 1'700'000'000'000;
    GeoCache cache;
    readGeoFile(text, now, cache);
    for (const auto& [key, place] : cache.entries()) {
        FUZZ_CHECK(g_utf8_strlen(place.code.c_str(), -1) == 2);
        FUZZ_CHECK(!place.country.empty());
    }
    const auto first = cache.entries();
    readGeoFile(text, now, cache);
    FUZZ_CHECK(cache.entries() == first);
    return 0;
}
