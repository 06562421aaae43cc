// Hostile input for the geolocation: services that answer with bodies of
// 50 MB or JSON nested without end, and "geo.json" files planted by someone
// else.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/clock.h"
#include "core/settings.h"
#include "geo_fixture.h"
#include "support/hostile_server.h"
#include "support/loop.h"
#include "support/needs.h"

using namespace qel;
using namespace qel::test;

namespace {

class GeoHostile : public GeoFixture {
protected:
    // Runs the loop until the disk file holds the services' answer.
    bool savedBerlin() const {
        return runUntil([&] { return readDisk().find("Berlin") != std::string::npos; });
    }
};

std::string deepMember(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string freshEntry(const std::string& address) {
    return R"({")" + address + R"(":{"ip":")" + address + R"(","code":"FR","country":"France","city":"Paris","t":)" +
           std::to_string(Clock::current().wallMs()) + "}}";
}

}  // namespace

TEST_F(GeoHostile, OversizedAndDeeplyNestedAnswersAreNoAnswers) {
    // Each of these would name a place if its limit were missing.
    HostileServer huge({.bodyBytes = 50ull << 20, .announceLength = false});
    setenv("QEL_GEOJS_URL", huge.baseUrl().c_str(), 1);
    Settings::reload();
    const std::string address = "203.0.113.60";
    // 100 KB: over the 64 KB limit of a lookup answer.
    script(Service::Ipwho, address,
           Reply::json(200, R"({"success":true,"country_code":"GB","pad":")" + std::string(100 << 10, ' ') + "\"}"));
    // 40 KB: within the size limit, past the nesting limit.
    script(Service::Ipinfo, address, Reply::json(200, R"({"country":"NL","x":)" + deepMember(20'000) + "}"));
    script(Service::Ipapi, address, ipapiAnswer("PL", "Poland", "Warsaw"));

    EXPECT_EQ(lookup(address), place(address, "PL", "Poland", "Warsaw"));
    EXPECT_EQ(huge.requests(), 1u);
    ASSERT_TRUE(runUntil([&] { return huge.finished() == 1; }));
    EXPECT_EQ(huge.closedEarly(), 1u);
    // What the client read (64 KB) and what the sockets' buffers took.
    EXPECT_LT(huge.bytesSent(), 1u << 20) << huge.bytesSent();
}

TEST_F(GeoHostile, AFileOfAnotherUserIsIgnoredAndReplaced) {
    QEL_NEEDS_ROOT("to give a file to another user");
    writeDisk(freshEntry("198.51.100.70"));
    ASSERT_EQ(chown(diskFile().c_str(), 65534, 65534), 0);
    script(Service::Geojs, "198.51.100.70", geojsAnswer("DE", "Germany", "Berlin"));

    EXPECT_EQ(lookup("198.51.100.70"), place("198.51.100.70", "DE", "Germany", "Berlin"));
    ASSERT_TRUE(savedBerlin());
    struct stat file {};
    struct stat dir {};
    ASSERT_EQ(stat(diskFile().c_str(), &file), 0);
    ASSERT_EQ(stat(diskDir().c_str(), &dir), 0);
    EXPECT_EQ(file.st_uid, geteuid());
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
}

TEST_F(GeoHostile, ALinkIsIgnoredAndItsTargetNeverWritten) {
    const std::string target = root + "/elsewhere.json";
    std::ofstream(target) << freshEntry("198.51.100.71");
    std::filesystem::create_directories(diskDir());
    std::filesystem::create_symlink(target, diskFile());
    script(Service::Geojs, "198.51.100.71", geojsAnswer("DE", "Germany", "Berlin"));

    EXPECT_EQ(lookup("198.51.100.71"), place("198.51.100.71", "DE", "Germany", "Berlin"));
    ASSERT_TRUE(savedBerlin());
    EXPECT_FALSE(std::filesystem::is_symlink(diskFile()));
    EXPECT_EQ(std::filesystem::file_size(target), freshEntry("198.51.100.71").size());
}

TEST_F(GeoHostile, ADeeplyNestedFileLoadsNothing) {
    writeDisk(R"({"198.51.100.72":{"ip":"198.51.100.72","code":"FR","t":)" + std::to_string(Clock::current().wallMs()) +
              R"(,"city":)" + deepMember(100'000) + "}}");
    script(Service::Geojs, "198.51.100.72", geojsAnswer("DE", "Germany", "Berlin"));
    EXPECT_EQ(lookup("198.51.100.72"), place("198.51.100.72", "DE", "Germany", "Berlin"));
    // The next save replaces it.
    ASSERT_TRUE(savedBerlin());
}

TEST_F(GeoHostile, WithoutXdgCacheHomeTheFileIsInTheHomeCache) {
    unsetenv("XDG_CACHE_HOME");
    setenv("HOME", root.c_str(), 1);
    cacheHome = root + "/.cache";
    script(Service::Geojs, "198.51.100.73", geojsAnswer("DE", "Germany", "Berlin"));
    ASSERT_TRUE(lookup("198.51.100.73"));
    EXPECT_TRUE(waitForDiskEntries(1));
}
