/*
 * Points lookups at local fake services and a temporary cache directory by way of environment
 * variables, then runs them to their end in real or virtual time. The constructor sets the cache
 * location and gives each fake service a 404 fallback; SetUp then sets the service URLs and
 * reloads the settings, so a test that changes a URL later reloads them again. Scripted and
 * fallback handlers append to one shared list, which shows the order of requests across services.
 */
#include "geo_fixture.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "core/settings.h"
#include "support/loop.h"

namespace qel::test {

namespace {

// Holds string values only; a member of another type has to be set on the result, as ipwhoAnswer
// does.
Json object(std::initializer_list<std::pair<const char*, std::string>> members) {
    Json j = Json::object();
    for (auto& [k, v] : members) j[k] = v;
    return j;
}

}  // namespace

const char* serviceName(Service s) {
    switch (s) {
        case Service::Geojs:
            return "geojs";
        case Service::Ipwho:
            return "ipwho";
        case Service::Ipinfo:
            return "ipinfo";
        case Service::Ipapi:
            return "ipapi";
        case Service::CountryIs:
            return "countryis";
    }
    return "?";
}

GeoFixture::GeoFixture() {
    char tmpl[] = "/tmp/qel-geo-test-XXXXXX";
    // g_mkdtemp replaces the X's in place, so the template has to be a writable array.
    root = g_mkdtemp(tmpl);
    cacheHome = root + "/cache/nested";
    setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
    for (auto s : {Service::Geojs, Service::Ipwho, Service::Ipinfo, Service::Ipapi, Service::CountryIs}) {
        // The fallback records the call too, so requests nobody scripted still show up in the
        // list.
        service(s).setFallback([this, s](const RecordedRequest& r) {
            calls.push_back(std::string(serviceName(s)) + " " + r.path);
            return Reply{404, "", ""};
        });
    }
}

GeoFixture::~GeoFixture() {
    std::error_code ignored;
    // The error_code overload reports a failure instead of throwing, which would end the process
    // from a destructor.
    std::filesystem::remove_all(root, ignored);
}

void GeoFixture::SetUp() {
    setenv("QEL_GEOJS_URL", geojs.baseUrl().c_str(), 1);
    setenv("QEL_IPWHO_URL", ipwho.baseUrl().c_str(), 1);
    setenv("QEL_IPINFO_URL", ipinfo.baseUrl().c_str(), 1);
    setenv("QEL_IPAPI_URL", ipapi.baseUrl().c_str(), 1);
    setenv("QEL_COUNTRY_IS_URL", countryIs.baseUrl().c_str(), 1);
    // Comes last so that the reload runs with all five URLs in place.
    Settings::reload();
}

FakeService& GeoFixture::service(Service s) {
    // The cast to const selects the other overload; without it this function would call itself.
    return const_cast<FakeService&>(static_cast<const GeoFixture*>(this)->service(s));
}

const FakeService& GeoFixture::service(Service s) const {
    switch (s) {
        case Service::Geojs:
            return geojs;
        case Service::Ipwho:
            return ipwho;
        case Service::Ipinfo:
            return ipinfo;
        case Service::Ipapi:
            return ipapi;
        case Service::CountryIs:
            break;
    }
    return countryIs;
}

std::string GeoFixture::pathFor(Service s, const std::string& address) {
    switch (s) {
        case Service::Geojs:
            return "/v1/ip/geo/" + address + ".json";
        case Service::Ipinfo:
            return "/" + address + "/json";
        case Service::Ipapi:
            return "/" + address + "/json/";
        case Service::Ipwho:
        case Service::CountryIs:
            break;
    }
    return "/" + address;
}

void GeoFixture::script(Service s, const std::string& address, Reply reply) {
    scriptSequence(s, address, {std::move(reply)});
}

void GeoFixture::scriptSequence(Service s, const std::string& address, std::vector<Reply> replies) {
    // Shared, so that copies of the handler advance one position.
    auto next = std::make_shared<std::size_t>(0);
    service(s).on("GET", pathFor(s, address), [this, s, replies, next](const RecordedRequest& r) {
        calls.push_back(std::string(serviceName(s)) + " " + r.path);
        // With three replies the index runs 0, 1, 2, 2 and so on. The list must not be empty,
        // since size() - 1 would wrap around.
        return replies[std::min((*next)++, replies.size() - 1)];
    });
}

std::size_t GeoFixture::asked(Service s, const std::string& address) const {
    // Counts from the service's own record, so clearing calls does not change the result.
    return service(s).requests("GET", pathFor(s, address)).size();
}

std::size_t GeoFixture::askedInAll() const {
    return geojs.requests().size() + ipwho.requests().size() + ipinfo.requests().size() + ipapi.requests().size() +
           countryIs.requests().size();
}

Future<std::optional<GeoInfo>> GeoFixture::start(const std::string& text) { return share(Geo::lookup(text)); }

std::optional<GeoInfo> GeoFixture::lookup(const std::string& text) { return runTask(Geo::lookup(text)); }

// Runs the loop for up to 30 ms before each step of 100 virtual ms, so answers already on their
// way arrive before a timeout can fire. With the default limit it makes at most 600 steps, and the
// last one still gets its 30 ms.
bool GeoFixture::settleVirtual(VirtualClock& clock, const std::function<bool()>& done, std::int64_t maxVirtualMs) {
    for (std::int64_t moved = 0; !done(); moved += 100) {
        if (runUntil(done, 30)) break;
        if (moved >= maxVirtualMs) return false;
        clock.advance(100);
    }
    return true;
}

std::optional<GeoInfo> GeoFixture::lookupVirtual(VirtualClock& clock, const std::string& text) {
    auto result = start(text);
    if (!settleVirtual(clock, [&] { return result.done(); }))
        throw std::runtime_error("lookup did not finish in virtual time");
    return result.get();
}

std::optional<GeoInfo> GeoFixture::lookupFrozen(VirtualClock& clock, const std::string& text) {
    auto result = start(text);
    if (!runUntil([&] {
            // Repeated at each check, because a zero-length pause may begin after the previous
            // one.
            clock.advance(0);
            return result.done();
        }))
        throw std::runtime_error("lookup did not finish without moving time");
    return result.get();
}

std::string GeoFixture::readDisk() const {
    std::ifstream in(diskFile(), std::ios::binary);
    std::stringstream text;
    // For a file that did not open this inserts nothing, so the result is empty.
    text << in.rdbuf();
    return text.str();
}

void GeoFixture::writeDisk(const std::string& text) const {
    std::filesystem::create_directories(diskDir());
    // The temporary stream closes at the end of the statement, so the text is written out before a
    // lookup can read it.
    std::ofstream(diskFile(), std::ios::binary) << text;
}

bool GeoFixture::waitForDiskEntries(std::size_t n, int ms) const {
    return runUntil(
        [&] {
            // Before the first save the directory may be missing; the error then means "not yet"
            // and the loop keeps polling.
            std::error_code error;
            for (auto& entry : std::filesystem::directory_iterator(diskDir(), error))
                if (entry.path().filename() != "geo.json") return false;  // a save under way
            if (error) return false;
            auto parsed = parseJson(readDisk());
            return parsed && parsed->is_object() && parsed->size() == n;
        },
        ms);
}

GeoInfo place(std::string ip, std::string code, std::string country, std::string city) {
    return GeoInfo{std::move(ip), std::move(code), std::move(country), std::move(city)};
}

Reply geojsAnswer(const std::string& code, const std::string& country, const std::string& city) {
    // The "ip" is no address, while tests expect the address they asked for, so a result that
    // copied this member would fail them.
    return Reply::json(200, object({{"ip", "x"}, {"country_code", code}, {"country", country}, {"city", city}}).dump());
}

Reply ipwhoAnswer(const std::string& code, const std::string& country, const std::string& city) {
    Json j = object({{"country_code", code}, {"country", country}, {"city", city}});
    // A JSON boolean, which object() cannot hold.
    j["success"] = true;
    return Reply::json(200, j.dump());
}

Reply ipinfoAnswer(const std::string& code, const std::string& city) {
    return Reply::json(200, object({{"country", code}, {"city", city}}).dump());
}

Reply ipapiAnswer(const std::string& code, const std::string& country, const std::string& city) {
    return Reply::json(200, object({{"country_code", code}, {"country_name", country}, {"city", city}}).dump());
}

Reply countryIsAnswer(const std::string& code) { return Reply::json(200, object({{"country", code}}).dump()); }

}  // namespace qel::test

namespace qel {
// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of GeoInfo.
void PrintTo(const GeoInfo& g, std::ostream* os) {
    *os << "{ip \"" << g.ip << "\", code \"" << g.code << "\", country \"" << g.country << "\", city \"" << g.city
        << "\"}";
}
}  // namespace qel
