// Geo.lookup against five fake geolocation services on 127.0.0.1: lookup
// keys, the readers of each service, the race, the attempts and their pauses,
// shared lookups and host names.

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.h"
#include "geo_fixture.h"
#include "support/fake_resolver.h"
#include "support/loop.h"

using namespace qel;
using namespace qel::test;

namespace {

using GeoLookup = GeoFixture;

}  // namespace

// Text made up of blanks, dots and dashes has to complete inside start() itself: done() is checked
// before the loop runs again. The two versions of the disk file then show that none of these
// inputs caused the cache to be read.
TEST_F(GeoLookup, InputsThatNameNothingCompleteAtOnceWithoutDiskOrNetwork) {
    // Entries carry their time in wall-clock milliseconds under "t"; the current time keeps the
    // planted ones from counting as old.
    const auto fresh = std::to_string(Clock::current().wallMs());
    writeDisk(R"({"198.51.100.1":{"ip":"198.51.100.1","code":"FR","country":"France","city":"","t":)" + fresh + "}}");
    for (const char* text : {"", "  \t\n", "-", "...", " ... ", "\t-\t"}) {
        auto result = start(text);
        ASSERT_TRUE(result.done()) << "'" << text << "'";
        EXPECT_EQ(result.get(), std::nullopt);
    }
    EXPECT_EQ(askedInAll(), 0u);

    // The file is first read by the next real lookup, so it sees this version.
    writeDisk(R"({"198.51.100.2":{"ip":"198.51.100.2","code":"DE","country":"Germany","city":"","t":)" + fresh + "}}");
    // Found in the second version of the file, so no service is asked.
    EXPECT_EQ(lookup("198.51.100.2"), place("198.51.100.2", "DE", "Germany", ""));
    EXPECT_EQ(askedInAll(), 0u);
    script(Service::Geojs, "198.51.100.1", geojsAnswer("IT", "Italy", "Rome"));
    // This address was in the first version only, with France. Getting Italy from the service
    // proves that version was never loaded.
    EXPECT_EQ(lookup("198.51.100.1"), place("198.51.100.1", "IT", "Italy", "Rome"));
}

TEST_F(GeoLookup, PortsAreStrippedAndIpv6AddressesStayWhole) {
    FakeResolver resolver;
    resolver.resolve("node.test", {"203.0.113.30"});
    // The key is the unusual input itself, because a leading colon leaves no host in front of a
    // port.
    resolver.resolve(":1194", {"203.0.113.31"});
    struct Case {
        std::string input, address;
    };
    for (const auto& c : std::vector<Case>{
             {" 203.0.113.7:1194\n", "203.0.113.7"},
             {"203.0.113.8", "203.0.113.8"},
             {"2001:db8::1", "2001:db8::1"},
             {"::1", "::1"},
             {"node.test:8080", "203.0.113.30"},
             {":1194", "203.0.113.31"},
         }) {
        script(Service::Geojs, c.address, geojsAnswer("CA", "Canada", "Toronto"));
        auto result = lookup(c.input);
        ASSERT_TRUE(result) << c.input;
        EXPECT_EQ(result->ip, c.address) << c.input;
        // The fake service matches on the full path, so a count of one also shows that the address
        // was sent without port or blanks.
        EXPECT_EQ(asked(Service::Geojs, c.address), 1u) << c.input;
    }
    // Host names went to the resolver as they stood before the port, and
    // ":1194" (a colon first) whole.
    EXPECT_EQ(resolver.asked(), (std::vector<std::string>{"node.test", ":1194"}));

    // "[2001:db8::2]:443" has several colons: it stays whole, is no address,
    // does not resolve and asks no service.
    const auto before = askedInAll();
    // Not scripted in the resolver either, so the lookup ends at name resolution.
    EXPECT_EQ(lookup("[2001:db8::2]:443"), std::nullopt);
    EXPECT_EQ(resolver.asked().back(), "[2001:db8::2]:443");
    EXPECT_EQ(askedInAll(), before);
}

// Each case scripts some services for its own address; the others answer
// 404. The expected place, or nothing after all three attempts.
TEST_F(GeoLookup, ReadsEachServiceAndRejectsItsWaysOfSayingNo) {
    // A case without an answer goes through pauses of 1.5 and 4 seconds; in virtual time these
    // cost little real time. The clock is shared by the cases and simply runs on.
    VirtualClock clock;
    struct Case {
        std::string what, address;
        std::vector<std::pair<Service, Reply>> replies;
        std::optional<GeoInfo> expected;
    };
    // Separate addresses also keep a result cached by one case from answering the next. The last
    // case gives each service a different kind of refusal: an error status with a usable body,
    // text that is not JSON, an array, a bare string and a one-letter code.
    const std::vector<Case> cases = {
        {"geojs, code trimmed and upper-cased, empty country is the code, city kept as is",
         "198.51.100.10",
         {{Service::Geojs, geojsAnswer(" de ", "", " K\xC3\xB6ln ")}},
         place("198.51.100.10", "DE", "DE", " K\xC3\xB6ln ")},
        {"ipwho",
         "198.51.100.11",
         {{Service::Ipwho, ipwhoAnswer("gb", " United Kingdom ", "London")}},
         place("198.51.100.11", "GB", "United Kingdom", "London")},
        {"ipinfo: the name comes from the table",
         "198.51.100.12",
         {{Service::Ipinfo, ipinfoAnswer("NL", "Amsterdam")}},
         place("198.51.100.12", "NL", "Netherlands", "Amsterdam")},
        {"ipinfo: a code without a name stands for itself",
         "198.51.100.13",
         {{Service::Ipinfo, ipinfoAnswer("no", "Oslo")}},
         place("198.51.100.13", "NO", "NO", "Oslo")},
        {"ipwho success false, then ipapi",
         "198.51.100.14",
         {{Service::Ipwho, Reply::json(200, R"({"success":false,"country_code":"GB","country":"UK"})")},
          {Service::Ipapi, ipapiAnswer("pl", "Poland", "Warsaw")}},
         place("198.51.100.14", "PL", "Poland", "Warsaw")},
        {"ipinfo bogon, ipapi error, then the country-only service without a city",
         "198.51.100.15",
         {{Service::Ipinfo, Reply::json(200, R"({"bogon":true,"country":"NL"})")},
          {Service::Ipapi, Reply::json(200, R"({"error":true,"country_code":"PL","country_name":"Poland"})")},
          {Service::CountryIs, Reply::json(200, R"({"country":"se","city":"Stockholm"})")}},
         place("198.51.100.15", "SE", "Sweden", "")},
        {"members of other JSON types are read in their text form",
         "198.51.100.16",
         {{Service::Geojs, Reply::json(200, R"({"country_code":"IT","country":42,"city":7})")}},
         place("198.51.100.16", "IT", "42", "7")},
        {"a JSON object is read whatever the declared type",
         "198.51.100.17",
         {{Service::Ipwho, Reply::text(200, R"({"country_code":"JP","country":"Japan","city":"Tokyo"})")}},
         place("198.51.100.17", "JP", "Japan", "Tokyo")},
        {"ipwho success true with a three-letter code, ipapi three letters, country-only answers",
         "198.51.100.18",
         {{Service::Ipwho, ipwhoAnswer("FRA", "France", "Paris")},
          {Service::Ipapi, ipapiAnswer("DEU", "Germany", "Berlin")},
          {Service::CountryIs, countryIsAnswer("ch")}},
         place("198.51.100.18", "CH", "Switzerland", "")},
        {"no service answers usefully",
         "198.51.100.19",
         {{Service::Geojs, Reply::json(500, R"({"country_code":"FR","country":"France"})")},
          {Service::Ipwho, Reply::text(200, "<html>not json</html>")},
          {Service::Ipinfo, Reply::json(200, R"([{"country":"NL"}])")},
          {Service::Ipapi, Reply::json(200, R"("PL")")},
          {Service::CountryIs, Reply::json(200, R"({"country":"U"})")}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        for (const auto& [s, reply] : c.replies) script(s, c.address, reply);
        // Cases without a scripted race answer still pass through the 404 fallbacks, so the later
        // services get their turn before the attempt ends.
        EXPECT_EQ(lookupVirtual(clock, c.address), c.expected) << c.what;
    }
}

// Three rounds with an address each: a quick answer beats slow ones, an unusable answer leaves the
// race open, and a race without a winner goes on to the two remaining services one after the
// other.
TEST_F(GeoLookup, TheRaceTakesTheFirstAnswerAndASlowServiceNeverDelaysIt) {
    script(Service::Geojs, "203.0.113.1", geojsAnswer("FR", "France", "Paris").after(4000));
    script(Service::Ipwho, "203.0.113.1", ipwhoAnswer("DE", "Germany", "Berlin").after(100));
    script(Service::Ipinfo, "203.0.113.1", Reply::hang());
    const auto started = g_get_monotonic_time();
    EXPECT_EQ(lookup("203.0.113.1"), place("203.0.113.1", "DE", "Germany", "Berlin"));
    // g_get_monotonic_time counts microseconds, so the bound is 2 seconds: well above the 100 ms
    // of the winner and below the 4 seconds of geojs.
    EXPECT_LT(g_get_monotonic_time() - started, 2'000'000);
    // The race had a winner, so neither of the later services may have been asked.
    EXPECT_EQ(asked(Service::Ipapi, "203.0.113.1") + asked(Service::CountryIs, "203.0.113.1"), 0u);

    // A three-letter code at once does not end the race: another service can
    // still answer.
    script(Service::Geojs, "203.0.113.2", geojsAnswer("FRA", "France", "Paris"));
    // Arrives after the unusable geojs answer, so a race that ended at the first reply of whatever
    // kind would miss it.
    script(Service::Ipinfo, "203.0.113.2", ipinfoAnswer("NL", "Rotterdam").after(150));
    script(Service::Ipwho, "203.0.113.2", Reply::hang());
    EXPECT_EQ(lookup("203.0.113.2"), place("203.0.113.2", "NL", "Netherlands", "Rotterdam"));
    EXPECT_EQ(asked(Service::Ipapi, "203.0.113.2"), 0u);

    // Only when all three said no is ipapi asked, and the country-only service
    // only after ipapi said no.
    calls.clear();
    script(Service::Geojs, "203.0.113.3", geojsAnswer("FRA", "France", "Paris"));
    // Keeps the race open 200 ms after the other two have refused; ipapi must wait for this last
    // refusal as well.
    script(Service::Ipwho, "203.0.113.3", Reply::json(200, R"({"success":false})").after(200));
    script(Service::Ipinfo, "203.0.113.3", Reply::json(200, R"({"bogon":true})"));
    script(Service::Ipapi, "203.0.113.3", Reply::json(200, R"({"error":true})"));
    script(Service::CountryIs, "203.0.113.3", countryIsAnswer("AT"));
    EXPECT_EQ(lookup("203.0.113.3"), place("203.0.113.3", "AT", "Austria", ""));
    ASSERT_EQ(calls.size(), 5u);
    // The three race requests are sent side by side and may arrive in any order, so they are
    // sorted before comparing. The two calls after them are compared by position, because their
    // order is what is being tested.
    std::vector<std::string> race(calls.begin(), calls.begin() + 3);
    std::sort(race.begin(), race.end());
    EXPECT_EQ(race, (std::vector<std::string>{"geojs /v1/ip/geo/203.0.113.3.json", "ipinfo /203.0.113.3/json",
                                              "ipwho /203.0.113.3"}));
    EXPECT_EQ(calls[3], "ipapi /203.0.113.3/json/");
    EXPECT_EQ(calls[4], "countryis /203.0.113.3");
}

TEST_F(GeoLookup, SimultaneousCallersShareOneSetOfQueries) {
    script(Service::Geojs, "203.0.113.4", geojsAnswer("SG", "Singapore", "Singapore").after(200));
    std::vector<Future<std::optional<GeoInfo>>> callers;
    for (const char* text : {"203.0.113.4", " 203.0.113.4", "203.0.113.4:443"}) callers.push_back(start(text));
    ASSERT_TRUE(runUntil([&] { return callers[0].done() && callers[1].done() && callers[2].done(); }));
    for (auto& c : callers) EXPECT_EQ(c.get(), place("203.0.113.4", "SG", "Singapore", "Singapore"));
    // Each racing service gets a single request, not one per caller.
    EXPECT_EQ(asked(Service::Geojs, "203.0.113.4"), 1u);
    EXPECT_EQ(asked(Service::Ipwho, "203.0.113.4"), 1u);
    EXPECT_EQ(asked(Service::Ipinfo, "203.0.113.4"), 1u);

    // Afterwards the memory cache answers.
    EXPECT_EQ(lookup("203.0.113.4")->code, "SG");
    // Still the three requests of the race: the repeated lookup added none.
    EXPECT_EQ(askedInAll(), 3u);
}

// An attempt in which everyone refuses makes five calls, so the totals after the three attempts
// are 5, 10 and 15. The test moves the clock to one millisecond before each pause ends, checks
// that nothing was sent, then moves it the last millisecond.
TEST_F(GeoLookup, ThreeAttemptsAfterPausesOfZeroThenOneAndAHalfThenFourSeconds) {
    VirtualClock clock;
    // Advancing by zero lets the zero-length pause before the first attempt pass without bringing
    // a later one closer.
    auto waitCalls = [&](std::size_t n) {
        return runUntil([&] {
            clock.advance(0);
            return calls.size() >= n;
        });
    };
    // The attempt has ended when the only timer left is the next pause.
    auto waitForPause = [&] {
        // Moving the clock earlier could let request timeouts fire, or could be lost on a pause
        // that has not begun yet.
        return runUntil([&] {
            clock.advance(0);
            return clock.pendingTimers() == 1;
        });
    };
    // One attempt's calls from the given one on, the race (arriving in any
    // order) sorted.
    auto attempt = [&](std::size_t from) {
        // Needs at least from + 5 recorded calls, which waitCalls has to establish first.
        std::vector<std::string> five(calls.begin() + from, calls.begin() + from + 5);
        std::sort(five.begin(), five.begin() + 3);
        return five;
    };
    // The first three are in sorted order to match what attempt() returns; the last two are in the
    // order they are asked.
    const std::vector<std::string> expected = {"geojs /v1/ip/geo/203.0.113.5.json", "ipinfo /203.0.113.5/json",
                                               "ipwho /203.0.113.5", "ipapi /203.0.113.5/json/",
                                               "countryis /203.0.113.5"};
    auto result = start("203.0.113.5");
    ASSERT_TRUE(waitCalls(5));
    // Each attempt: the race of three, then ipapi, then the country-only service.
    EXPECT_EQ(attempt(0), expected);

    // Pairs each pause with the total number of calls expected after it: 10 once the 1500 ms have
    // passed, 15 after the 4000 ms.
    for (auto [pause, total] : {std::pair{1500, 10u}, std::pair{4000, 15u}}) {
        ASSERT_TRUE(waitForPause());
        clock.advance(pause - 1);
        // Real time for a request sent too early to reach a service; without it the count below
        // could pass merely because the request was still on its way.
        runFor(100);
        EXPECT_EQ(calls.size(), total - 5) << "before the pause of " << pause << " ms ended";
        clock.advance(1);
        ASSERT_TRUE(waitCalls(total));
        EXPECT_EQ(attempt(total - 5), expected);
    }
    ASSERT_TRUE(runUntil([&] { return result.done(); }));
    EXPECT_EQ(result.get(), std::nullopt);

    // No attempt after the third, nothing cached, nothing saved: the next
    // lookup starts over.
    clock.advance(60'000);
    // A minute of virtual time is far longer than either pause, so a fourth attempt would have
    // been due by now.
    runFor(50);
    EXPECT_EQ(calls.size(), 15u);
    EXPECT_FALSE(std::filesystem::exists(diskFile()));
    script(Service::Ipapi, "203.0.113.5", ipapiAnswer("AU", "Australia", "Sydney"));
    EXPECT_EQ(lookupVirtual(clock, "203.0.113.5"), place("203.0.113.5", "AU", "Australia", "Sydney"));
    // 15 calls from before plus 4: the race of three and ipapi, whose answer leaves the
    // country-only service unasked.
    EXPECT_EQ(calls.size(), 19u);
}

TEST_F(GeoLookup, AnAnswerInALaterAttemptEndsTheLookup) {
    VirtualClock clock;
    // The first two replies fail their attempts, so the answer can come only from the third.
    scriptSequence(Service::Ipwho, "203.0.113.6",
                   {Reply{500, "", ""}, Reply{503, "", ""}, ipwhoAnswer("IN", "India", "Mumbai")});
    const auto begin = clock.monotonicMs();
    EXPECT_EQ(lookupVirtual(clock, "203.0.113.6"), place("203.0.113.6", "IN", "India", "Mumbai"));
    // The pauses add up to 1500 + 4000 = 5500 ms. The result may be more, because the helper moves
    // the clock in steps of 100 ms.
    EXPECT_GE(clock.monotonicMs() - begin, 5500);
    EXPECT_EQ(asked(Service::Ipwho, "203.0.113.6"), 3u);
    // Asked in the two failed attempts; in the third, ipwho won the race first.
    EXPECT_EQ(asked(Service::Ipapi, "203.0.113.6"), 2u);
}

TEST_F(GeoLookup, AServiceSlowerThanFiveSecondsIsNoAnswer) {
    VirtualClock clock;
    for (auto s : {Service::Geojs, Service::Ipwho, Service::Ipinfo}) script(s, "203.0.113.9", Reply::hang());
    script(Service::Ipapi, "203.0.113.9", ipapiAnswer("AE", "United Arab Emirates", "Dubai"));
    auto result = start("203.0.113.9");
    // The requests must have reached the services before the clock moves, so that the full five
    // seconds count against them.
    ASSERT_TRUE(runUntil([&] {
        clock.advance(0);
        return calls.size() >= 3;
    }));
    // At 4999 ms the hanging requests still hold the race open and ipapi must not be asked; the
    // millisecond after that brings them to 5000 and ends it.
    clock.advance(4999);
    runFor(100);
    EXPECT_EQ(asked(Service::Ipapi, "203.0.113.9"), 0u);
    clock.advance(1);
    ASSERT_TRUE(runUntil([&] { return result.done(); }));
    EXPECT_EQ(result.get(), place("203.0.113.9", "AE", "United Arab Emirates", "Dubai"));
    EXPECT_EQ(asked(Service::CountryIs, "203.0.113.9"), 0u);
}

// A result is stored under the host name and under the address, so a second name for the same
// address needs a resolution but no request.
TEST_F(GeoLookup, AHostIsLookedUpByItsFirstAddressAndRememberedUnderBoth) {
    FakeResolver resolver;
    resolver.resolve("node.test", {"203.0.113.20", "203.0.113.21"});
    script(Service::Geojs, "203.0.113.20", geojsAnswer("US", "United States", "Dallas"));
    EXPECT_EQ(lookup("node.test"), place("203.0.113.20", "US", "United States", "Dallas"));
    EXPECT_EQ(asked(Service::Geojs, "203.0.113.21"), 0u);

    // A host resolving to a known address asks no service, and is then known
    // itself: its next lookup does not even resolve.
    resolver.resolve("alias.test", {"203.0.113.20"});
    // The race's losing requests may still be on their way to the services.
    runFor(300);
    const auto before = askedInAll();
    // The port is removed before the result is stored, which is why the lookup without a port
    // below finds it.
    EXPECT_EQ(lookup("alias.test:1194"), place("203.0.113.20", "US", "United States", "Dallas"));
    EXPECT_EQ(askedInAll(), before);
    EXPECT_EQ(lookup("alias.test"), place("203.0.113.20", "US", "United States", "Dallas"));
    // One entry for "alias.test" although it was looked up twice: the second time the cache
    // answered before the resolver.
    EXPECT_EQ(resolver.asked(), (std::vector<std::string>{"node.test", "alias.test"}));

    // The next save holds every key in the order it entered the memory cache.
    script(Service::Geojs, "203.0.113.22", geojsAnswer("BE", "Belgium", "Brussels"));
    ASSERT_TRUE(lookup("203.0.113.22"));
    ASSERT_TRUE(waitForDiskEntries(4));
    // The ordered type keeps members as they stand in the file, which the comparison of keys
    // depends on.
    auto file = OrderedJson::parse(readDisk());
    std::vector<std::string> keys;
    for (auto& [key, value] : file.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"node.test", "203.0.113.20", "alias.test", "203.0.113.22"}));
    // The entry of a host holds the address it resolved to, not the name.
    EXPECT_EQ(file["alias.test"]["ip"], "203.0.113.20");
}

// Covers a name the resolver does not know and one that resolves to an empty list. Both end
// without asking a service.
TEST_F(GeoLookup, AHostThatDoesNotResolveGivesNothingAndIsTriedAgainLater) {
    FakeResolver resolver;
    EXPECT_EQ(lookup("gone.test"), std::nullopt);
    resolver.resolve("empty.test", {});
    EXPECT_EQ(lookup("empty.test"), std::nullopt);
    EXPECT_EQ(askedInAll(), 0u);

    resolver.resolve("gone.test", {"2001:db8::7"});
    script(Service::Ipinfo, "2001:db8::7", ipinfoAnswer("FI", "Helsinki"));
    // The same name gave nothing above, so an answer here shows that a failed resolution is not
    // remembered.
    EXPECT_EQ(lookup("gone.test"), place("2001:db8::7", "FI", "Finland", "Helsinki"));
}

TEST_F(GeoLookup, HostResolutionGivesUpAfterSixSeconds) {
    VirtualClock clock;
    FakeResolver resolver;
    resolver.hang("slow.test");
    auto result = start("slow.test");
    // Waits until the resolver has been asked, so that the six seconds are already running when
    // the clock moves.
    ASSERT_TRUE(runUntil([&] { return !resolver.asked().empty(); }));
    // 5999 ms leave the lookup waiting; one more makes 6000 and ends it.
    clock.advance(5999);
    runFor(50);
    EXPECT_FALSE(result.done());
    clock.advance(1);
    ASSERT_TRUE(runUntil([&] { return result.done(); }));
    EXPECT_EQ(result.get(), std::nullopt);
    EXPECT_EQ(askedInAll(), 0u);
}

// No FakeResolver is set up here, so the name goes to the resolver of the machine running the
// test.
TEST_F(GeoLookup, LocalhostThroughTheSystemResolverFindsTheCachedAddress) {
    const auto fresh = std::to_string(Clock::current().wallMs());
    // Whether localhost gives the IPv4 or the IPv6 address first depends on the machine, so both
    // are planted with the same place.
    writeDisk(R"({"127.0.0.1":{"ip":"127.0.0.1","code":"LB","country":"Lebanon","city":"","t":)" + fresh +
              R"(},"::1":{"ip":"::1","code":"LB","country":"Lebanon","city":"","t":)" + fresh + "}}");
    auto result = lookup("localhost");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ip == "127.0.0.1" || result->ip == "::1") << result->ip;
    EXPECT_EQ(result->country, "Lebanon");
    // The resolved address was found in the disk cache, so even with real name resolution no
    // request goes out.
    EXPECT_EQ(askedInAll(), 0u);
}
