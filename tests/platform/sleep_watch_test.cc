// The sleep watch against a fake logind on a private bus: what counts as a
// wake-up, who hears it, and a machine without a system bus.

#include "platform/sleep_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fake_logind.h"
#include "support/loop.h"

namespace qel {
namespace {

TEST(SleepWatch, OnlyLogindsWakeUpReachesTheListenersStillSubscribed) {
    test::FakeLogind logind;
    int first = 0, second = 0;
    auto a = SleepWatch::onWake([&] { ++first; });
    auto b = SleepWatch::onWake([&] { ++second; });
    ASSERT_TRUE(test::runUntil([] { return SleepWatch::listening(); }));

    logind.prepareForSleep(true);  // going to sleep: no news for the listeners
    logind.prepareForSleep(false);
    ASSERT_TRUE(test::runUntil([&] { return first == 1 && second == 1; }));

    // Another program of the bus sends the same signal: it is not logind.
    logind.prepareForSleepFromImpostor(false);
    b.reset();
    logind.prepareForSleep(false);
    ASSERT_TRUE(test::runUntil([&] { return first == 2; }));
    test::runFor(100);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);

    // The last subscription ends the watch; a new one starts another.
    a.reset();
    EXPECT_FALSE(SleepWatch::listening());
    auto c = SleepWatch::onWake([&] { ++second; });
    ASSERT_TRUE(test::runUntil([] { return SleepWatch::listening(); }));
    logind.prepareForSleep(false);
    ASSERT_TRUE(test::runUntil([&] { return second == 2; }));
    EXPECT_EQ(first, 2);
    c.reset();
    test::runFor(50);
}

TEST(SleepWatch, AListenerMayEndItsOwnAndTheLastSubscription) {
    test::FakeLogind logind;
    int calls = 0;
    Subscription self;
    self = SleepWatch::onWake([&] {
        ++calls;
        self.reset();
    });
    ASSERT_TRUE(test::runUntil([] { return SleepWatch::listening(); }));
    logind.prepareForSleep(false);
    ASSERT_TRUE(test::runUntil([&] { return calls == 1; }));
    EXPECT_FALSE(SleepWatch::listening());
    test::runFor(50);
}

TEST(SleepWatch, WithoutASystemBusNothingHappens) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qel-system-bus", 1);
    int calls = 0;
    auto woke = SleepWatch::onWake([&] { ++calls; });
    test::runFor(200);
    EXPECT_FALSE(SleepWatch::listening());
    woke.reset();
    test::runFor(20);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace qel
