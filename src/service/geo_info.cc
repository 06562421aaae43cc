#include "service/geo_info.h"

#include <glib.h>

namespace qel {

std::string trimText(const std::string& text) {
    static const char* space = " \t\r\n\f\v";
    auto b = text.find_first_not_of(space);
    if (b == std::string::npos) return "";
    return text.substr(b, text.find_last_not_of(space) - b + 1);
}

std::string upperAscii(std::string text) {
    for (auto& c : text) c = char(g_ascii_toupper(c));
    return text;
}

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
