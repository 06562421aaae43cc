// The statistics screen's texts for rates and byte totals.

#include <gtest/gtest.h>

#include "screens/stats_screen.h"

namespace qel {
namespace {

TEST(StatsScreenFormat, RatesAndTotals) {
    struct Rate {
        double kb;
        const char* text;
    } rates[] = {{0, "0.0 KB/s"},     {12.34, "12.3 KB/s"}, {1023.94, "1023.9 KB/s"}, {1023.96, "1024.0 KB/s"},
                 {1024, "1.00 MB/s"}, {1536, "1.50 MB/s"},  {10240, "10.00 MB/s"}};
    for (const auto& r : rates) EXPECT_EQ(StatsScreen::fmtKb(r.kb), r.text) << r.kb;

    struct Total {
        std::int64_t bytes;
        const char* text;
    } totals[] = {{0, "0.0 KB"},
                  {1536, "1.5 KB"},
                  {1048575, "1024.0 KB"},  // 1023.999... KB is below 1024 and rounds up in print
                  {1048576, "1.00 MB"},
                  {3 * 1048576LL, "3.00 MB"},
                  {5LL * 1024 * 1024 * 1024, "5120.00 MB"}};  // no larger unit
    for (const auto& t : totals) EXPECT_EQ(StatsScreen::fmtTotal(t.bytes), t.text) << t.bytes;
}

}  // namespace
}  // namespace qel
