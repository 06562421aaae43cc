#pragma once
// The five geolocation services played by fake servers on 127.0.0.1, a
// private cache directory (XDG_CACHE_HOME) for "geo.json", and helpers to run
// lookups in real or virtual time.
//
// Geo keeps process-wide state, so every test must run in a process of its
// own (as ctest runs them).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/future.h"
#include "geo/geo.h"
#include "support/fake_service.h"

namespace qel::test {

enum class Service { Geojs, Ipwho, Ipinfo, Ipapi, CountryIs };
const char* serviceName(Service s);

class GeoFixture : public ::testing::Test {
protected:
    GeoFixture();
    ~GeoFixture() override;
    void SetUp() override;

    // The request path of a service for an address.
    static std::string pathFor(Service s, const std::string& address);
    // Scripts the service's answer for the address (unscripted: 404).
    void script(Service s, const std::string& address, Reply reply);
    // Scripts the answers in turn; the last one repeats.
    void scriptSequence(Service s, const std::string& address, std::vector<Reply> replies);
    // Requests a service got for the address.
    std::size_t asked(Service s, const std::string& address) const;
    // Requests all services got, in all.
    std::size_t askedInAll() const;

    // Starts a lookup now.
    static Future<std::optional<GeoInfo>> start(const std::string& text);
    // A lookup to its end in real time.
    static std::optional<GeoInfo> lookup(const std::string& text);
    // A lookup to its end under a virtual clock: virtual time moves on in
    // small steps whenever real work (the fake services) has had a moment.
    static std::optional<GeoInfo> lookupVirtual(VirtualClock& clock, const std::string& text);
    // A lookup to its end under a virtual clock that does not move (only
    // zero-length pauses pass): for answers in the first attempt.
    static std::optional<GeoInfo> lookupFrozen(VirtualClock& clock, const std::string& text);
    static bool settleVirtual(VirtualClock& clock, const std::function<bool()>& done,
                              std::int64_t maxVirtualMs = 60'000);

    // The disk cache file and its content ("" when missing).
    std::string diskDir() const { return cacheHome + "/tavrio"; }
    std::string diskFile() const { return diskDir() + "/geo.json"; }
    std::string readDisk() const;
    void writeDisk(const std::string& text) const;
    // Runs the loop until the disk file holds text with the given number of
    // entries and no save is half done (false after ms of real time).
    bool waitForDiskEntries(std::size_t n, int ms = 10000) const;

    std::string root;       // removed after the test
    std::string cacheHome;  // XDG_CACHE_HOME: root + "/cache/nested", not created in advance
    FakeService geojs, ipwho, ipinfo, ipapi, countryIs;
    // Every request of every service, as "<service> <path>", in arrival order.
    std::vector<std::string> calls;

private:
    FakeService& service(Service s);
    const FakeService& service(Service s) const;
};

GeoInfo place(std::string ip, std::string code, std::string country, std::string city);

// Answers in each service's own shape.
Reply geojsAnswer(const std::string& code, const std::string& country, const std::string& city);
Reply ipwhoAnswer(const std::string& code, const std::string& country, const std::string& city);
Reply ipinfoAnswer(const std::string& code, const std::string& city);
Reply ipapiAnswer(const std::string& code, const std::string& country, const std::string& city);
Reply countryIsAnswer(const std::string& code);

}  // namespace qel::test

namespace qel {
// Readable failure messages.
void PrintTo(const GeoInfo& info, std::ostream* os);
}  // namespace qel
