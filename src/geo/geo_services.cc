// The five public geolocation services: one GET each, read into a GeoInfo.

#include <glib.h>

#include <cstdint>

#include "core/diagnostics.h"
#include "core/gobject_ptr.h"
#include "core/http.h"
#include "core/settings.h"
#include "core/text.h"
#include "geo/geo.h"

namespace qel {

namespace {

// A whole request to a service, answer included, may take this long.
constexpr std::int64_t kRequestLimitMs = 5000;

// The address as a path segment. Numeric addresses pass unchanged; a scope
// ("%eth0") is escaped rather than read as an escape.
std::string segment(const std::string& address) {
    GCharPtr escaped(g_uri_escape_string(address.c_str(), ":", FALSE));
    return escaped ? escaped.get() : "";
}

// A boolean member that is present and has the given value.
bool flagIs(const Json& object, const char* member, bool value) {
    auto it = object.find(member);
    return it != object.end() && it->is_boolean() && it->get<bool>() == value;
}

}  // namespace

Task<std::optional<Json>> Geo::fetchJson(std::string url) {
    // Named values before co_await (see GCC 12 in core/task.h).
    HttpRequest request;
    request.url = std::move(url);
    request.timeoutMs = kRequestLimitMs;
    request.maxBodyBytes = kLookupBodyLimitBytes;
    HttpReply reply;
    try {
        reply = co_await httpSend(std::move(request));
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Asking a geolocation service");
        co_return std::nullopt;
    }
    if (reply.status != 200) co_return std::nullopt;
    // Bodies without a declared charset are read as UTF-8, whatever the type.
    if (reply.charset.empty()) reply.charset = "utf-8";
    auto json = parseJson(reply.text());
    if (!json || !json->is_object()) co_return std::nullopt;
    co_return json;
}

Task<Geo::Answer> Geo::fromGeojs(std::string address) {
    auto json = co_await fetchJson(Settings::get().geojsUrl + "/v1/ip/geo/" + segment(address) + ".json");
    if (!json) co_return std::nullopt;
    co_return readGeoReply(GeoService::Geojs, address, *json);
}

Task<Geo::Answer> Geo::fromIpwho(std::string address) {
    auto json = co_await fetchJson(Settings::get().ipwhoUrl + "/" + segment(address));
    if (!json) co_return std::nullopt;
    co_return readGeoReply(GeoService::Ipwho, address, *json);
}

Task<Geo::Answer> Geo::fromIpinfo(std::string address) {
    auto json = co_await fetchJson(Settings::get().ipinfoUrl + "/" + segment(address) + "/json");
    if (!json) co_return std::nullopt;
    co_return readGeoReply(GeoService::Ipinfo, address, *json);
}

Task<Geo::Answer> Geo::fromIpapi(std::string address) {
    auto json = co_await fetchJson(Settings::get().ipapiUrl + "/" + segment(address) + "/json/");
    if (!json) co_return std::nullopt;
    co_return readGeoReply(GeoService::Ipapi, address, *json);
}

Task<Geo::Answer> Geo::fromCountryIs(std::string address) {
    auto json = co_await fetchJson(Settings::get().countryIsUrl + "/" + segment(address));
    if (!json) co_return std::nullopt;
    co_return readGeoReply(GeoService::CountryIs, address, *json);
}

std::optional<GeoInfo> readGeoReply(GeoService service, const std::string& address, const Json& reply) {
    switch (service) {
        case GeoService::Geojs:
            return checkedGeoInfo(address, textForm(reply, "country_code"), textForm(reply, "country"),
                                  textForm(reply, "city"));
        case GeoService::Ipwho:
            if (flagIs(reply, "success", false)) return std::nullopt;
            return checkedGeoInfo(address, textForm(reply, "country_code"), textForm(reply, "country"),
                                  textForm(reply, "city"));
        case GeoService::Ipinfo: {
            if (flagIs(reply, "bogon", true)) return std::nullopt;
            std::string code = textForm(reply, "country");
            return checkedGeoInfo(address, code, countryName(code), textForm(reply, "city"));
        }
        case GeoService::Ipapi:
            if (flagIs(reply, "error", true)) return std::nullopt;
            return checkedGeoInfo(address, textForm(reply, "country_code"), textForm(reply, "country_name"),
                                  textForm(reply, "city"));
        case GeoService::CountryIs: {
            std::string code = textForm(reply, "country");
            return checkedGeoInfo(address, code, countryName(code), "");
        }
    }
    return std::nullopt;
}

std::optional<GeoInfo> checkedGeoInfo(const std::string& ip, const std::string& code, const std::string& country,
                                      const std::string& city) {
    GeoInfo info;
    info.code = upperAscii(trimText(code));
    // Two characters, not bytes: JSON text is always valid UTF-8.
    if (!g_utf8_validate(info.code.data(), gssize(info.code.size()), nullptr) ||
        g_utf8_strlen(info.code.data(), gssize(info.code.size())) != 2)
        return std::nullopt;
    info.country = trimText(country);
    if (info.country.empty()) info.country = info.code;
    info.city = city;
    info.ip = ip;
    return info;
}

}  // namespace qel
