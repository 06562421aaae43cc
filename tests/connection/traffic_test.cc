#include <gtest/gtest.h>

#include "connection_test_env.h"
#include "core/future.h"

using namespace qel;
using namespace qel::test;

namespace {

class Traffic : public ConnectionTest {
protected:
    void SetUp() override {
        auto done = share(Connector::connect(profile("Node", ovpnFor("203.0.113.1", 1194))));
        ASSERT_TRUE(advanceUntil([&] { return done.done() && Connector::stage() == Stage::Connected; }, 10000));
    }
};

}  // namespace

TEST_F(Traffic, RatesOverTheRealTimeBetweenReports) {
    engine().bytes(10'000, 5'000, "00:00:01");
    // The first report after a reset has no previous time.
    EXPECT_EQ(Connector::stats(), (Stats{0.0, 0.0, 10'000, 5'000, "00:00:01"}));

    clock.advance(1500);
    engine().bytes(10'000 + 3072, 5'000 + 1536, "00:00:02");
    EXPECT_DOUBLE_EQ(Connector::stats().downRate, 2.0);
    EXPECT_DOUBLE_EQ(Connector::stats().upRate, 1.0);

    // 100 ms later: no rate, but the report becomes the new reference.
    clock.advance(100);
    engine().bytes(20'000, 10'000, "00:00:02");
    EXPECT_EQ(Connector::stats(), (Stats{0.0, 0.0, 20'000, 10'000, "00:00:02"}));
    clock.advance(250);  // 0.25 s: above the 0.2 s floor
    engine().bytes(20'000 + 2560, 10'000, "00:00:02");
    EXPECT_DOUBLE_EQ(Connector::stats().downRate, 10.0);
    EXPECT_DOUBLE_EQ(Connector::stats().upRate, 0.0);

    // Exactly 0.2 s is not enough.
    clock.advance(200);
    engine().bytes(30'000, 20'000, "00:00:03");
    EXPECT_DOUBLE_EQ(Connector::stats().downRate, 0.0);

    // A counter going backwards (OpenVPN restarted) gives 0, never a negative rate.
    clock.advance(1000);
    engine().bytes(100, 20'000 + 10'240, "00:00:04");
    EXPECT_DOUBLE_EQ(Connector::stats().downRate, 0.0);
    EXPECT_DOUBLE_EQ(Connector::stats().upRate, 10.0);
    EXPECT_EQ(Connector::stats().bytesIn, 100);

    // A report without a duration keeps the last one.
    clock.advance(1000);
    engine().bytes(200, 20'000 + 10'240, "");
    EXPECT_EQ(Connector::stats().duration, "00:00:04");

    EXPECT_EQ(Connector::downHistory(), (std::vector<double>{0.0, 2.0, 0.0, 10.0, 0.0, 0.0, 100.0 / 1024.0}));
}

TEST_F(Traffic, HistoriesKeepTheLatestSixtyValues) {
    int changes = 0;
    auto sub = Connector::downHistory.observe([&](const std::vector<double>&) { ++changes; });
    // Report i comes i seconds in with i KB more received than the one before.
    std::int64_t in = 0;
    for (int i = 0; i <= 60; ++i) {
        in += std::int64_t(i) * 1024;
        engine().bytes(in, 2 * in, "00:00:00");
        clock.advance(1000);
    }
    EXPECT_EQ(changes, 61);  // every report sets a new list, even an equal one
    std::vector<double> expected;
    for (int i = 1; i <= 60; ++i) expected.push_back(i);
    EXPECT_EQ(Connector::downHistory(), expected);  // the first report's 0 is gone
    ASSERT_EQ(Connector::upHistory().size(), 60u);
    EXPECT_DOUBLE_EQ(Connector::upHistory().front(), 2.0);
    EXPECT_DOUBLE_EQ(Connector::upHistory().back(), 120.0);
}

TEST_F(Traffic, StageChangesResetTheCounting) {
    engine().bytes(1000, 1000, "00:00:01");
    clock.advance(1000);
    engine().bytes(2024, 1000, "00:00:02");
    ASSERT_EQ(Connector::downHistory().size(), 2u);

    // A repeated "connected" is no new tunnel: nothing is reset.
    engine().report("connected");
    EXPECT_EQ(Connector::downHistory().size(), 2u);
    EXPECT_EQ(Connector::stats().bytesIn, 2024);

    // After a reset the first report has rate 0 again, whatever the time.
    engine().report("connecting");
    engine().report("connected");
    EXPECT_EQ(Connector::stats(), Stats{});
    EXPECT_TRUE(Connector::downHistory().empty());
    clock.advance(1000);
    engine().bytes(5000, 5000, "");
    EXPECT_EQ(Connector::stats(), (Stats{0.0, 0.0, 5000, 5000, "00:00:02"}));  // the duration is kept

    Connector::disconnect();
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Disconnected; }, 5000));
    EXPECT_EQ(Connector::stats(), Stats{});
    EXPECT_TRUE(Connector::downHistory().empty());
    EXPECT_TRUE(Connector::upHistory().empty());
}
