// The disk cache "geo.json" in the user's cache directory: its format, the
// 7-day rule, damaged files and overlapping saves.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "geo_fixture.h"
#include "support/loop.h"

using namespace qel;
using namespace qel::test;

namespace {

using GeoDisk = GeoFixture;

constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;

std::string entry(const std::string& ip, const std::string& code, const std::string& t) {
    return R"({"ip":")" + ip + R"(","code":")" + code + R"(","country":"","city":"")" +
           (t.empty() ? "" : R"(,"t":)" + t) + "}";
}

std::vector<std::string> keysOf(const OrderedJson& file) {
    std::vector<std::string> keys;
    for (auto& [key, value] : file.items()) keys.push_back(key);
    return keys;
}

}  // namespace

TEST_F(GeoDisk, ASaveWritesEveryEntryInOrderWithOneStamp) {
    VirtualClock clock;
    script(Service::Geojs, "203.0.113.7", geojsAnswer("FR", "France", "Paris"));
    ASSERT_TRUE(lookupFrozen(clock, "203.0.113.7:1194"));
    // The cache directory did not exist: the save made it.
    ASSERT_TRUE(waitForDiskEntries(1));
    EXPECT_EQ(readDisk(), R"({"203.0.113.7":{"ip":"203.0.113.7","code":"FR","country":"France","city":"Paris","t":)" +
                              std::to_string(clock.wallMs()) + "}}");

    clock.advance(kDayMs);
    script(Service::Ipinfo, "2001:db8::5", ipinfoAnswer("PT", "Lisboa \"Centro\""));
    ASSERT_TRUE(lookupFrozen(clock, "2001:db8::5"));
    ASSERT_TRUE(waitForDiskEntries(2));
    auto file = OrderedJson::parse(readDisk());
    EXPECT_EQ(keysOf(file), (std::vector<std::string>{"203.0.113.7", "2001:db8::5"}));
    for (auto& [key, value] : file.items()) {
        EXPECT_EQ(keysOf(value), (std::vector<std::string>{"ip", "code", "country", "city", "t"}));
        EXPECT_EQ(value["t"], clock.wallMs()) << key;
    }
    EXPECT_EQ(file["2001:db8::5"]["city"], "Lisboa \"Centro\"");
}

TEST_F(GeoDisk, TheFirstLookupLoadsRecentEntriesOnce) {
    VirtualClock clock;
    const std::int64_t now = clock.wallMs();
    auto ago = [&](std::int64_t ms) { return std::to_string(now - ms); };
    const std::vector<std::string> members = {
        // A day old: kept.
        R"("198.51.100.1":{"ip":"198.51.100.1","code":"fr","country":"","city":" Lyon ","t":)" + ago(kDayMs) + "}",
        // Eight days old: dropped.
        R"("old.test":)" + entry("198.51.100.9", "DE", ago(8 * kDayMs)),
        // Exactly seven days old: kept.
        R"("198.51.100.2":)" + entry("198.51.100.2", "SE", ago(7 * kDayMs)),
        // No stamp counts as 0: dropped.
        R"("198.51.100.3":)" + entry("198.51.100.3", "SE", ""),
        // Not an object: skipped.
        R"("198.51.100.4":"not an object")",
        // Three letters: no answer.
        R"("198.51.100.5":)" + entry("198.51.100.5", "FRA", ago(0)),
        // No "ip": the key stands for it.
        R"("host.test":{"code":"IE","country":"Ireland","t":)" + ago(0) + "}",
        // A stamp with a fraction is still a number.
        R"("198.51.100.6":)" + entry("198.51.100.6", "CH", ago(1000) + ".5"),
        // A stamp that is not a number ends the load...
        R"("198.51.100.7":)" + entry("198.51.100.7", "AT", R"("yesterday")"),
        // ...so this one is not read.
        R"("198.51.100.8":)" + entry("198.51.100.8", "AT", ago(0)),
    };
    std::string text = "{";
    for (const auto& m : members) text += (text.size() > 1 ? "," : "") + m;
    writeDisk(text + "}");

    // Kept entries answer without any service.
    EXPECT_EQ(lookupFrozen(clock, "198.51.100.1"), place("198.51.100.1", "FR", "FR", " Lyon "));
    EXPECT_EQ(lookupFrozen(clock, "198.51.100.2"), place("198.51.100.2", "SE", "SE", ""));
    EXPECT_EQ(lookupFrozen(clock, "host.test"), place("host.test", "IE", "Ireland", ""));
    EXPECT_EQ(lookupFrozen(clock, "198.51.100.6"), place("198.51.100.6", "CH", "CH", ""));
    EXPECT_EQ(askedInAll(), 0u);

    // The others were not loaded: the services are asked.
    for (const char* address : {"198.51.100.3", "198.51.100.5", "198.51.100.7", "198.51.100.8"})
        script(Service::Geojs, address, geojsAnswer("PL", "Poland", "Gdansk"));
    for (const char* address : {"198.51.100.3", "198.51.100.5", "198.51.100.7", "198.51.100.8"}) {
        EXPECT_EQ(lookupFrozen(clock, address), place(address, "PL", "Poland", "Gdansk"));
        EXPECT_EQ(asked(Service::Geojs, address), 1u) << address;
    }

    // The file is read once per run: what appears in it later is not seen.
    ASSERT_TRUE(waitForDiskEntries(8));
    writeDisk(R"({"198.51.100.20":)" + entry("198.51.100.20", "IT", ago(0)) + "}");
    script(Service::Geojs, "198.51.100.20", geojsAnswer("GB", "United Kingdom", ""));
    EXPECT_EQ(lookupFrozen(clock, "198.51.100.20")->code, "GB");

    // Every later save carries the loaded entries on with the new stamp.
    ASSERT_TRUE(waitForDiskEntries(9));
    auto file = OrderedJson::parse(readDisk());
    EXPECT_EQ(keysOf(file),
              (std::vector<std::string>{"198.51.100.1", "198.51.100.2", "host.test", "198.51.100.6", "198.51.100.3",
                                        "198.51.100.5", "198.51.100.7", "198.51.100.8", "198.51.100.20"}));
    for (auto& [key, value] : file.items()) EXPECT_EQ(value["t"], clock.wallMs()) << key;
    EXPECT_EQ(file["198.51.100.1"]["city"], " Lyon ");
}

TEST_F(GeoDisk, ADamagedFileLoadsNothingAndIsReplacedByTheNextSave) {
    for (const std::string& damaged :
         {std::string(R"({"203.0.113.40":{"ip":"203.0.113.40","code":"NL","cou)"), std::string("[1, 2, 3]")}) {
        SCOPED_TRACE(damaged);
        // A fresh process would see a fresh file; here the second round
        // checks only that a damaged file is replaced again.
        writeDisk(damaged);
        const std::string address = damaged[0] == '{' ? "203.0.113.40" : "203.0.113.41";
        script(Service::Ipwho, address, ipwhoAnswer("NL", "Netherlands", "Utrecht"));
        ASSERT_TRUE(lookup(address));
        EXPECT_EQ(asked(Service::Ipwho, address), 1u);
        ASSERT_TRUE(waitForDiskEntries(address == "203.0.113.40" ? 1 : 2));
        auto file = parseJson(readDisk());
        ASSERT_TRUE(file);
        EXPECT_EQ((*file)[address]["country"], "Netherlands");
    }
}

TEST_F(GeoDisk, OverlappingSavesLeaveOneCompleteFile) {
    // A large file, so that every save takes a while, then ten answers at the
    // same moment, each starting a save of its own.
    const std::int64_t now = Clock::current().wallMs();
    std::string text = "{";
    for (int i = 0; i < 3000; ++i) {
        if (i) text += ",";
        std::string key = "host-" + std::to_string(i) + ".test";
        text += "\"" + key + R"(":{"ip":"192.0.2.1","code":"JP","country":"Japan","city":")" + std::string(800, 'x') +
                R"(","t":)" + std::to_string(now) + "}";
    }
    writeDisk(text + "}");
    geojs.setFallback([](const RecordedRequest&) { return geojsAnswer("TR", "Turkey", "Istanbul").after(300); });

    std::vector<Future<std::optional<GeoInfo>>> lookups;
    for (int i = 0; i < 10; ++i) lookups.push_back(start("203.0.113." + std::to_string(100 + i)));
    ASSERT_TRUE(runUntil(
        [&] {
            for (auto& l : lookups)
                if (!l.done()) return false;
            return true;
        },
        60000));
    for (auto& l : lookups) ASSERT_TRUE(l.get());

    // Once no save is under way any more, the file is one whole save: JSON
    // that parses, the loaded entries first, every entry complete, one stamp.
    std::size_t entries = 0;
    ASSERT_TRUE(runUntil(
        [&] {
            for (auto& e : std::filesystem::directory_iterator(diskDir()))
                if (e.path().filename() != "geo.json") return false;
            auto file = parseJson(readDisk());
            if (!file || !file->is_object() || file->size() < 3001) return false;
            entries = file->size();
            return true;
        },
        60000));
    runFor(300);
    auto file = OrderedJson::parse(readDisk(), nullptr, false);
    ASSERT_FALSE(file.is_discarded());
    EXPECT_GE(entries, 3001u);
    EXPECT_LE(file.size(), 3010u);
    std::set<std::int64_t> stamps;
    std::size_t i = 0;
    for (auto& [key, value] : file.items()) {
        if (i < 3000) {
            EXPECT_EQ(key, "host-" + std::to_string(i) + ".test");
        }
        ASSERT_EQ(keysOf(value), (std::vector<std::string>{"ip", "code", "country", "city", "t"})) << key;
        stamps.insert(value["t"].get<std::int64_t>());
        ++i;
    }
    EXPECT_EQ(stamps.size(), 1u);
    // A save still under way under load may hold its temporary file a moment
    // longer; once it is done, nothing but the one file is left.
    std::vector<std::string> left;
    runUntil(
        [&] {
            left.clear();
            for (auto& e : std::filesystem::directory_iterator(diskDir())) left.push_back(e.path().filename());
            return left == std::vector<std::string>{"geo.json"};
        },
        10000);
    EXPECT_EQ(left, std::vector<std::string>{"geo.json"});
}

TEST_F(GeoDisk, AFailedSaveIsSilent) {
    // The cache directory cannot be made: its parent is a file.
    std::ofstream(root + "/cache") << "in the way";
    script(Service::CountryIs, "203.0.113.50", countryIsAnswer("es"));
    EXPECT_EQ(lookup("203.0.113.50"), place("203.0.113.50", "ES", "Spain", ""));
    runFor(200);
    EXPECT_EQ(lookup("203.0.113.50"), place("203.0.113.50", "ES", "Spain", ""));
    EXPECT_FALSE(std::filesystem::exists(diskFile()));
}
