// GeoPlace in virtual time against a fake lookup whose answers the test
// gives when it wants: the retries, input changes, late answers.

#include "screens/geo_place.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "support/loop.h"
#include "support/screen_test.h"

namespace qel {
namespace {

// The geolocation lookup played by the test: every call is recorded and
// waits until the test answers it.
struct FakeLookup {
    struct Call {
        std::string ip;
        std::int64_t at;
        // Shares its answer with the copy the view's lookup is waiting on, so resolving this one
        // ends that wait.
        Future<std::optional<GeoInfo>> answer;
    };
    std::vector<Call> calls;

    // Takes the future by value, so the waiting coroutine holds its own copy and does not depend
    // on the vector, whose elements may move when another call is recorded.
    static Task<std::optional<GeoInfo>> wait(Future<std::optional<GeoInfo>> answer) { co_return co_await answer; }

    FakeLookup() {
        GeoPlace::setLookupForTests([this](std::string ip) {
            Future<std::optional<GeoInfo>> answer;
            // The time comes from whichever clock is installed, so the fixture installs its
            // virtual one before a view can call this.
            calls.push_back(Call{ip, Clock::current().monotonicMs(), answer});
            return wait(answer);
        });
    }
    // The hook refers to this object, so it must not outlive it.
    ~FakeLookup() { GeoPlace::setLookupForTests(nullptr); }

    // An index without a recorded call throws from at(). The drain runs what the answer has made
    // ready, so a test can check the view straight after this returns.
    void answer(std::size_t i, std::optional<GeoInfo> place) {
        calls.at(i).answer.resolve(std::move(place));
        VirtualClock::drain();
    }
};

GeoInfo frankfurt() { return GeoInfo{"203.0.113.7", "DE", "Germany", "Frankfurt am Main"}; }

struct GeoPlaceTest : ::testing::Test {
    GeoPlaceTest() { Clock::install(&clock); }
    ~GeoPlaceTest() override {
        // The view goes first, while the clock and the fake lookup it works with still exist; as
        // members they are destroyed only after this body. Deleting null does nothing, which a
        // test that removes the view itself relies on.
        delete place;
        Clock::install(nullptr);
    }
    // Meant for one call per test: the fixture remembers a single view, and only that one is
    // deleted.
    GeoPlace& make(GeoPlace::Inputs inputs) {
        place = new GeoPlace(std::move(inputs));
        return *place;
    }

    VirtualClock clock;
    FakeLookup geo;
    GeoPlace* place = nullptr;
};

// Without a place in the inputs, the view has to start a lookup as soon as it is made.
GeoPlace::Inputs server(const std::string& ip) { return GeoPlace::Inputs{ip, std::nullopt, "Home node", 40, false}; }

TEST_F(GeoPlaceTest, LocatesThroughBothRetriesThenShowsTheFallback) {
    auto& view = make(server("node.example.net:1194"));
    ASSERT_EQ(geo.calls.size(), 1u);
    EXPECT_EQ(geo.calls[0].ip, "node.example.net:1194");  // handed over unchanged
    EXPECT_EQ(view.countryText(), "Locating...");

    geo.answer(0, std::nullopt);
    EXPECT_EQ(view.countryText(), "Locating...");
    EXPECT_TRUE(view.retryPending());
    // One millisecond short of the wait, then the last one, pins the retry to exactly
    // kFirstRetryMs.
    clock.advance(GeoPlace::kFirstRetryMs - 1);
    EXPECT_EQ(geo.calls.size(), 1u);
    clock.advance(1);
    ASSERT_EQ(geo.calls.size(), 2u);
    EXPECT_EQ(view.countryText(), "Locating...");

    geo.answer(1, std::nullopt);
    EXPECT_EQ(view.countryText(), "Locating...");
    clock.advance(GeoPlace::kSecondRetryMs);
    ASSERT_EQ(geo.calls.size(), 3u);
    // Answering takes no virtual time, so the gap between the two calls is the wait alone.
    EXPECT_EQ(geo.calls[2].at - geo.calls[1].at, GeoPlace::kSecondRetryMs);
    EXPECT_EQ(view.countryText(), "Locating...");

    geo.answer(2, std::nullopt);
    EXPECT_FALSE(view.retryPending());
    EXPECT_FALSE(view.locating());
    EXPECT_EQ(view.countryText(), "Home node");
    EXPECT_EQ(view.flagCode(), std::nullopt);
    EXPECT_EQ(view.cityText(), std::nullopt);
    // After the third empty answer the view has given up, and two more minutes must not bring a
    // fourth lookup.
    clock.advance(120'000);
    EXPECT_EQ(geo.calls.size(), 3u);
}

TEST_F(GeoPlaceTest, ARetryThatFindsThePlaceShowsIt) {
    auto& view = make(server("203.0.113.7"));
    geo.answer(0, std::nullopt);
    clock.advance(GeoPlace::kFirstRetryMs);
    geo.answer(1, frankfurt());
    EXPECT_EQ(view.countryText(), "Germany");
    EXPECT_EQ(view.cityText(), "Frankfurt am Main");
    EXPECT_EQ(view.flagCode(), "DE");
    EXPECT_FALSE(view.retryPending());
}

TEST_F(GeoPlaceTest, ANewServerDropsThePendingRetryAndStartsAgain) {
    auto& view = make(server("198.51.100.1"));
    geo.answer(0, std::nullopt);
    // The count goes up when the retry is scheduled, not when it is made: only one lookup has been
    // called so far.
    EXPECT_EQ(view.retries(), 1);
    EXPECT_TRUE(view.retryPending());

    view.update(server("198.51.100.2"));
    EXPECT_FALSE(view.retryPending());
    EXPECT_EQ(view.retries(), 0);
    ASSERT_EQ(geo.calls.size(), 2u);
    EXPECT_EQ(geo.calls[1].ip, "198.51.100.2");

    // The old server's retry never comes.
    clock.advance(GeoPlace::kSecondRetryMs * 2);
    // The two calls are one per server. The new server's lookup is still unanswered, so it cannot
    // have caused a retry of its own, and a third call could only be the old one's.
    EXPECT_EQ(geo.calls.size(), 2u);
    EXPECT_EQ(view.countryText(), "Locating...");
}

TEST_F(GeoPlaceTest, ALateAnswerForTheOldServerStartsNoRetry) {
    auto& view = make(server("198.51.100.1"));
    view.update(server("198.51.100.2"));
    ASSERT_EQ(geo.calls.size(), 2u);
    // An empty answer normally schedules a retry, but this one belongs to a server the view has
    // left, so it must touch neither the new server's count nor its text.
    geo.answer(0, std::nullopt);  // the first server's lookup ends now
    EXPECT_FALSE(view.retryPending());
    EXPECT_EQ(view.retries(), 0);
    EXPECT_EQ(view.countryText(), "Locating...");
    clock.advance(60'000);
    EXPECT_EQ(geo.calls.size(), 2u);
}

TEST_F(GeoPlaceTest, TheSameServerAndCountryChangeNothing) {
    auto& view = make(server("198.51.100.1"));
    geo.answer(0, std::nullopt);
    auto inputs = server("198.51.100.1");
    inputs.fallback = "Renamed node";
    view.update(inputs);
    // Only the fallback name differs. Had the update started again, the count would be back at 0
    // and a second lookup would have been made.
    EXPECT_EQ(view.retries(), 1);
    EXPECT_TRUE(view.retryPending());
    EXPECT_EQ(geo.calls.size(), 1u);
}

TEST_F(GeoPlaceTest, APlaceSentWithTheProfileIsShownAtOnceWithoutALookup) {
    auto& view = make(GeoPlace::Inputs{"203.0.113.7", frankfurt(), "Home node", 64, true});
    EXPECT_TRUE(geo.calls.empty());
    EXPECT_EQ(view.countryText(), "Germany");
    EXPECT_EQ(view.cityText(), "Frankfurt am Main");
    EXPECT_EQ(view.flagCode(), "DE");
    EXPECT_FALSE(view.locating());
    clock.advance(60'000);
    EXPECT_TRUE(geo.calls.empty());
}

TEST_F(GeoPlaceTest, APlaceWithoutCityShowsOneLine) {
    auto& view = make(server("192.0.2.9"));
    // The empty city has to come out as no city at all, not as an empty second line.
    geo.answer(0, GeoInfo{"192.0.2.9", "SG", "Singapore", ""});
    EXPECT_EQ(view.countryText(), "Singapore");
    EXPECT_EQ(view.cityText(), std::nullopt);
}

TEST_F(GeoPlaceTest, AnAnswerAfterTheViewIsGoneChangesNothing) {
    make(server("192.0.2.9"));
    delete place;
    // Cleared so that the fixture's destructor does not delete the view a second time.
    place = nullptr;
    geo.answer(0, std::nullopt);  // no retry timer is left behind
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace qel
