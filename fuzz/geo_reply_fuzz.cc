// The replies of the five geolocation services, read from any JSON object:
// a place, when one comes out, has a two-character upper-case code and a
// trimmed, non-empty country, and belongs to the address asked for.

#include <glib.h>

#include "core/text.h"
#include "fuzz_check.h"
#include "geo/geo.h"

using namespace qel;

namespace {

bool trimmed(const std::string& text) { return text == trimText(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto json = parseJson(fuzz::text(data, size));
    if (!json || !json->is_object()) return 0;
    const std::string address = "192.0.2.7";
    for (auto service :
         {GeoService::Geojs, GeoService::Ipwho, GeoService::Ipinfo, GeoService::Ipapi, GeoService::CountryIs}) {
        auto place = readGeoReply(service, address, *json);
        if (!place) continue;
        FUZZ_CHECK(place->ip == address);
        FUZZ_CHECK(g_utf8_strlen(place->code.c_str(), -1) == 2);
        FUZZ_CHECK(place->code == upperAscii(place->code) && trimmed(place->code));
        FUZZ_CHECK(!place->country.empty() && trimmed(place->country));
    }
    return 0;
}
