/*
 * Checks timers, delays, withTimeout() and firstOf(), mostly against a VirtualClock whose time
 * moves only through advance(). While such a clock exists, Timer, delay() and Clock::current() use
 * it without being handed it, so it must be created before them. share() starts a task at once,
 * which fixes its delays to the time at that moment; the test then advances to just before and
 * exactly onto a due time. One sleep test runs on the real clock instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "support/loop.h"

using namespace qel;

namespace {

Task<int> after(std::int64_t ms, int v) {
    co_await delay(ms);
    co_return v;
}

Task<int> failAfter(std::int64_t ms) {
    co_await delay(ms);
    throw std::runtime_error("failed");
}

}  // namespace

TEST(VirtualClock, TimersFireInDueOrderOnlyWhenTimeMoves) {
    VirtualClock clock;
    std::vector<int> fired;
    Timer a(300, [&] { fired.push_back(300); });
    Timer b(100, [&] { fired.push_back(100); });
    Timer c(100, [&] { fired.push_back(101); });  // same due time: creation order
    Timer gone(50, [&] { fired.push_back(50); });
    gone.cancel();
    // One millisecond before the earliest timer that was not cancelled; the next step lands
    // exactly on its due time.
    clock.advance(99);
    EXPECT_TRUE(fired.empty());
    clock.advance(1);
    EXPECT_EQ(fired, (std::vector<int>{100, 101}));
    EXPECT_TRUE(a.active());
    clock.advance(1000);
    EXPECT_EQ(fired, (std::vector<int>{100, 101, 300}));
    EXPECT_FALSE(a.active());
    // The clock starts at 0, so 99 + 1 + 1000 gives 1100.
    EXPECT_EQ(clock.monotonicMs(), 1100);
}

TEST(VirtualClock, TimerSetFromATimerFiresWithinTheSameAdvance) {
    VirtualClock clock;
    std::vector<std::int64_t> at;
    Timer second;
    Timer first(10, [&] {
        at.push_back(clock.monotonicMs());
        second = Timer(15, [&] { at.push_back(clock.monotonicMs()); });
    });
    clock.advance(30);
    // While a timer runs, the clock shows its due time and not the end of the advance. The second
    // timer is therefore due at 10 + 15 = 25, which still lies within the 30.
    EXPECT_EQ(at, (std::vector<std::int64_t>{10, 25}));
}

TEST(VirtualClock, ZeroDelayYieldsWithoutMovingTime) {
    VirtualClock clock;
    auto r = share(after(0, 9));
    EXPECT_FALSE(r.done());  // yields first
    // The zero delay is finished by running the loop; the virtual time stays at 0.
    ASSERT_TRUE(test::runUntil([&] { return r.done(); }, 2000));
    EXPECT_EQ(r.get(), 9);
    EXPECT_EQ(clock.monotonicMs(), 0);
}

TEST(VirtualClock, DroppedTimerNeverFires) {
    VirtualClock clock;
    bool fired = false;
    {
        Timer t(10, [&] { fired = true; });
    }
    clock.advance(100);
    EXPECT_FALSE(fired);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(VirtualClock, ThirtyMinutesOfPollingTakesNoRealTime) {
    VirtualClock clock;
    int polls = 0;
    bool done = false;
    spawn([](int& polls, bool& done) -> Task<void> {
        auto start = Clock::current().monotonicMs();
        // Each poll moves the start difference on by 4000, and 1,800,000 / 4000 = 450. After the
        // last poll the difference equals the limit, so the loop ends within the advance.
        while (Clock::current().monotonicMs() - start < 30 * 60 * 1000) {
            co_await delay(4000);
            ++polls;
        }
        done = true;
    }(polls, done));
    auto realStart = g_get_monotonic_time();
    clock.advance(30 * 60 * 1000);
    EXPECT_TRUE(done);
    EXPECT_EQ(polls, 450);
    // GLib's monotonic time is in microseconds, so the limit is two real seconds.
    EXPECT_LT(g_get_monotonic_time() - realStart, 2'000'000);
}

TEST(Sleep, RealClockSleepsAboutThatLong) {
    auto start = g_get_monotonic_time();
    test::runTask(after(50, 1));
    auto took = (g_get_monotonic_time() - start) / 1000;
    // Only the lower bound is checked, since a busy machine can wake up later.
    EXPECT_GE(took, 50);
}

TEST(Sleep, DestroyedWaitingFrameCancelsItsTimer) {
    VirtualClock clock;
    {
        auto pending = share(after(100, 1));  // starts, then waits on the timer
        EXPECT_EQ(clock.pendingTimers(), 1u);
        // Advancing by exactly the delay uses up the timer and completes the task, which leaves no
        // timer pending.
        clock.advance(100);
        EXPECT_EQ(pending.get(), 1);
    }
    {
        Task<int> never = after(100, 2);
        (void)never;  // never started: dropping it must free the frame
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(WithTimeout, ResultBeforeTheLimit) {
    VirtualClock clock;
    auto r = share(withTimeout(1000, after(999, 5)));
    clock.advance(999);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.get(), 5);
    // Moves the clock to 1009, past the limit of 1000, when the result is already in.
    clock.advance(10);  // the spent limit does nothing more
}

TEST(WithTimeout, LimitFirstThrowsAndCancels) {
    VirtualClock clock;
    Cancellable cancel;
    // The inner task is not given the Cancellable, so it runs on after the timeout, and its result
    // at 5000 arrives when nobody takes it any more.
    auto r = share(withTimeout(1000, after(5000, 5), cancel));
    clock.advance(999);
    EXPECT_FALSE(r.done());
    clock.advance(1);
    ASSERT_TRUE(r.done());
    EXPECT_THROW(r.get(), TimeoutError);
    EXPECT_TRUE(cancel.cancelled());
    clock.advance(5000);  // the late result is dropped without harm
}

TEST(WithTimeout, ExceptionBeforeTheLimitPassesThrough) {
    VirtualClock clock;
    auto r = share(withTimeout(1000, failAfter(10)));
    clock.advance(10);
    ASSERT_TRUE(r.done());
    EXPECT_THROW(r.get(), std::runtime_error);
}

TEST(FirstOf, FirstAcceptedAnswerWinsAndSlowOnesDoNotDelay) {
    VirtualClock clock;
    std::vector<Task<int>> tasks;
    tasks.push_back(after(5000, 1));  // slow
    tasks.push_back(after(100, 0));   // fast but not accepted
    tasks.push_back(failAfter(50));   // fails
    tasks.push_back(after(200, 3));   // first accepted
    // All tasks run side by side. The failure at 50 and the refused 0 at 100 do not end the race,
    // and 3 wins at 200 without waiting for the task that needs 5000.
    auto r = share(firstOf(std::move(tasks), [](int v) { return v != 0; }));
    clock.advance(199);
    EXPECT_FALSE(r.done());
    clock.advance(1);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.get(), std::optional<int>(3));
    clock.advance(5000);
}

TEST(FirstOf, NothingWhenNoAnswerIsAccepted) {
    VirtualClock clock;
    std::vector<Task<int>> tasks;
    tasks.push_back(after(10, 0));
    tasks.push_back(failAfter(20));
    auto r = share(firstOf(std::move(tasks), [](int v) { return v != 0; }));
    clock.advance(20);
    // The race ends with the last task: 0 is refused at 10 and the other task fails at 20.
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.get(), std::nullopt);

    auto none = share(firstOf(std::vector<Task<int>>{}, [](int) { return true; }));
    // With no tasks there is nothing to wait for, so the result is there at once.
    ASSERT_TRUE(none.done());
    EXPECT_EQ(none.get(), std::nullopt);
}
