/*
 * Checks the coroutine types: a Task that starts only when awaited, spawn() and share() that start
 * one at once, and a Future that many coroutines can wait on. Most tests write to a local log or
 * counter from inside the coroutines and compare it afterwards. Completing a Future resumes its
 * waiters before resolve() or reject() returns, so the loop is needed only where a delay is
 * involved. The last tests cover the token that tells a resumed coroutine whether its owner still
 * exists.
 */
#include "core/task.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/future.h"
#include "core/lifetime.h"
#include "support/loop.h"

using namespace qel;

namespace {

// Completes without suspending, so awaiting it returns control straight to the caller.
Task<int> answer(int v) { co_return v; }

Task<int> sum(std::vector<std::string>& log) {
    log.push_back("sum start");
    int a = co_await answer(20);
    log.push_back("first");
    int b = co_await answer(22);
    log.push_back("second");
    co_return a + b;
}

Task<int> failing() {
    co_await delay(0);
    throw std::runtime_error("boom");
}

// The future and the name are taken by value, so the frame keeps its own copies while it waits.
// The log is a reference and must outlive the coroutine.
Task<void> waiter(Future<std::string> f, std::vector<std::string>& log, std::string name) {
    std::string v = co_await f;
    log.push_back(name + ":" + v);
}

}  // namespace

TEST(Task, IsLazyAndCompletesInOrder) {
    std::vector<std::string> log;
    auto t = sum(log);
    EXPECT_TRUE(log.empty()) << "a task must not start before it is awaited";
    EXPECT_EQ(test::runTask(std::move(t)), 42);
    EXPECT_EQ(log, (std::vector<std::string>{"sum start", "first", "second"}));
}

TEST(Task, ExceptionCrossesCoAwait) {
    auto outer = []() -> Task<std::string> {
        try {
            co_await failing();
        } catch (const std::runtime_error& e) {
            co_return std::string("caught ") + e.what();
        }
        co_return "not thrown";
    };
    EXPECT_EQ(test::runTask(outer()), "caught boom");
    EXPECT_THROW(test::runTask(failing()), std::runtime_error);
}

TEST(Task, DeepChainsDoNotGrowTheStack) {
    // Symmetric transfer: 100000 synchronously completing awaits in a row
    // must not overflow the stack.
    auto loop = []() -> Task<long> {
        long total = 0;
        for (int i = 0; i < 100000; ++i) total += co_await answer(1);
        co_return total;
    };
    EXPECT_EQ(test::runTask(loop()), 100000);
}

TEST(Task, SpawnRunsAtOnceAndSwallowsErrors) {
    bool started = false, finished = false;
    // State comes in as parameters because the lambda object is destroyed at the end of this
    // statement, while the frame waits on. Captures would dangle after the delay.
    spawn([](bool& s, bool& f) -> Task<void> {
        s = true;
        co_await delay(0);
        f = true;
    }(started, finished));
    EXPECT_TRUE(started);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(test::runUntil([&] { return finished; }));

    // Capturing starts before spawn(), since this task fails inside that call and is reported
    // there.
    testing::internal::CaptureStderr();
    spawn([]() -> Task<void> {
        throw std::runtime_error("lost");
        co_return;
    }());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("lost"), std::string::npos);
}

TEST(Future, ManyWaitersOneCompletion) {
    Future<std::string> f;
    std::vector<std::string> log;
    spawn(waiter(f, log, "a"));
    spawn(waiter(f, log, "b"));
    spawn(waiter(f, log, "c"));
    EXPECT_TRUE(log.empty());
    // Waiters resume in the order in which they began to wait, which fixes the order of the log.
    f.resolve("x");
    f.resolve("ignored");  // completes once
    EXPECT_EQ(log, (std::vector<std::string>{"a:x", "b:x", "c:x"}));
    // A late waiter gets the value at once.
    spawn(waiter(f, log, "late"));
    EXPECT_EQ(log.back(), "late:x");
}

TEST(Future, RejectionReachesEveryWaiter) {
    Future<int> f;
    int caught = 0;
    auto w = [](Future<int> f, int& caught) -> Task<void> {
        try {
            co_await f;
        } catch (const std::logic_error&) {
            ++caught;
        }
    };
    spawn(w(f, caught));
    spawn(w(f, caught));
    f.reject(std::make_exception_ptr(std::logic_error("no")));
    EXPECT_EQ(caught, 2);
    // The failure stays in the future, so a later get() throws it as well.
    EXPECT_THROW(f.get(), std::logic_error);
}

TEST(Future, ShareStartsOnceForManyWaiters) {
    int runs = 0;
    auto work = [](int& runs) -> Task<int> {
        ++runs;
        co_await delay(5);
        co_return 7;
    };
    auto shared = share(work(runs));
    // Each of the two consumers waits twice on the same future and gets 7 both times, hence 14
    // from a single run.
    auto sum = [](Future<int> f) -> Task<int> { co_return co_await f + co_await f; };
    auto a = share(sum(shared));
    auto b = share(sum(shared));
    EXPECT_TRUE(test::runUntil([&] { return a.done() && b.done(); }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(a.get(), 14);
    EXPECT_EQ(b.get(), 14);
}

TEST(Future, VoidFutureAndThen) {
    Future<void> f;
    int calls = 0;
    f.then([&] { ++calls; });
    f.resolve();
    // The future is already complete, so the callback runs at once and brings the count to 2.
    f.then([&] { ++calls; });
    EXPECT_EQ(calls, 2);
    EXPECT_NO_THROW(f.get());
}

TEST(Future, WaiterWhoseOwnerDiedLeavesItAlone) {
    struct Screen {
        Lifetime lifetime;
        std::string shown = "old";
    };
    auto screen = std::make_unique<Screen>();
    Future<std::string> data;
    bool resumed = false;
    auto load = [](Screen* s, Future<std::string> data, bool& resumed) -> Task<void> {
        auto alive = s->lifetime.token();
        auto v = co_await data;
        resumed = true;
        // A plain wait on the future resumes even when the owner is gone, unlike one through
        // bind(). The token has to be checked before s is used.
        if (!alive) co_return;
        s->shown = v;
    };
    spawn(load(screen.get(), data, resumed));
    screen.reset();  // the owner goes while the coroutine waits
    data.resolve("new");
    EXPECT_TRUE(resumed);  // resumed, checked its token and left (ASan catches a touch)
}

TEST(Lifetime, TokensEndWithOwnerOrRenewal) {
    LifetimeToken t;
    EXPECT_FALSE(t);
    {
        Lifetime life;
        t = life.token();
        EXPECT_TRUE(t);
        auto before = life.token();
        // Ends the tokens given out so far without ending the owner; a token taken afterwards is
        // valid.
        life.renew();
        EXPECT_FALSE(before);
        t = life.token();
        EXPECT_TRUE(t);
    }
    // The token outlives its Lifetime and may still be asked.
    EXPECT_FALSE(t);
}
