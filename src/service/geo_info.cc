/*
 * Reads a place from a JSON object: " de " gives the code "DE", "DEU" gives no place, and a blank
 * country becomes the code.
 */
#include "service/geo_info.h"

#include "core/text.h"

namespace qel {

std::optional<GeoInfo> GeoInfo::fromJson(const Json& object) {
    std::string code = upperAscii(trimText(textForm(object, "country_code")));
    if (code.size() != 2) return std::nullopt;
    GeoInfo info;
    info.code = code;
    info.country = trimText(textForm(object, "country"));
    if (info.country.empty()) info.country = code;
    info.ip = textForm(object, "ip");
    info.city = trimText(textForm(object, "city"));
    return info;
}

}  // namespace qel
