/*
 * Checks when an Observable calls its observers and how long a Subscription keeps one registered.
 * Each test records calls in a local log or counter, sets values and compares. The Subscription
 * returned by observe() must be kept, because dropping it ends the observation.
 */
#include "core/observable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace qel;

TEST(Observable, NotifiesOnlyOnRealChangeForValues) {
    Observable<std::string> stage("disconnected");
    std::vector<std::string> seen;
    auto sub = stage.observe([&](const std::string& v) { seen.push_back(v); });
    stage.set("disconnected");
    stage.set(std::string("connect") + "ing");  // equal by content, not by identity
    stage.set("connecting");
    stage.set("connected");
    EXPECT_EQ(seen, (std::vector<std::string>{"connecting", "connected"}));

    // Starts empty, so the first nullopt is no change. Then "x" counts, the second "x" does not,
    // and going back to nullopt does: two calls.
    Observable<std::optional<std::string>> error;
    int errors = 0;
    auto esub = error.observe([&](const auto&) { ++errors; });
    error.set(std::nullopt);
    error.set("x");
    error.set("x");
    error.set(std::nullopt);
    EXPECT_EQ(errors, 2);
}

TEST(Observable, ListsAndRecordsAlwaysCountAsNew) {
    struct Record {
        int a;
    };
    Observable<std::vector<double>> history;
    Observable<Record> record;
    int calls = 0;
    auto s1 = history.observe([&](const auto&) { ++calls; });
    auto s2 = record.observe([&](const auto&) { ++calls; });
    // The list is already empty, yet each set notifies: two calls here and two for the equal
    // records make four.
    history.set({});
    history.set({});
    record.set(Record{1});
    record.set(Record{1});
    EXPECT_EQ(calls, 4);
}

TEST(Observable, SubscriptionEndsObservation) {
    Observable<int> counter(0);
    int a = 0, b = 0;
    auto sa = counter.observe([&](int) { ++a; });
    {
        // Goes out of scope after set(1), so b stays at 1 while a also hears set(2).
        auto sb = counter.observe([&](int) { ++b; });
        counter.set(1);
    }
    counter.set(2);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(counter.observerCount(), 1u);
}

TEST(Observable, ObserverMayDropItselfOrOthersOrSetAgain) {
    Observable<int> v(0);
    std::vector<std::string> log;
    Subscription second;
    // Captured by reference, since both subscriptions get their final values only after this
    // lambda is made. It drops itself while it is still running.
    Subscription first = v.observe([&](int x) {
        log.push_back("first " + std::to_string(x));
        second.reset();  // the other observer must not run any more
        first.reset();   // nor this one, next time
    });
    second = v.observe([&](int x) { log.push_back("second " + std::to_string(x)); });
    v.set(1);
    v.set(2);
    EXPECT_EQ(log, (std::vector<std::string>{"first 1"}));

    // A subscription that outlives its observable is harmless.
    Subscription late;
    {
        Observable<int> shortLived(0);
        late = shortLived.observe([](int) {});
    }
    late.reset();
}

TEST(Observable, ObserverAddedDuringNotifyHearsOnlyLaterChanges) {
    Observable<int> v(0);
    std::vector<int> added;
    Subscription inner;
    auto outer = v.observe([&](int) {
        // The count is 1 only in the first round, so set(1) adds the inner observer without
        // calling it, and set(2) reaches it without adding another.
        if (v.observerCount() == 1) inner = v.observe([&](int x) { added.push_back(x); });
    });
    v.set(1);
    EXPECT_TRUE(added.empty());
    v.set(2);
    EXPECT_EQ(added, (std::vector<int>{2}));
}
