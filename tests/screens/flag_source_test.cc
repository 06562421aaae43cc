// Which picture a flag badge shows for a country code.

#include <gtest/gtest.h>

#include "screens/flag_badge.h"

namespace qel {
namespace {

using Source = FlagBadge::Source;

TEST(FlagBadge, ChoosesShippedServiceOrGlobeByTheCode) {
    struct Case {
        std::optional<std::string> code;
        Source source;
    } cases[] = {
        {"US", Source::Shipped}, {"us", Source::Shipped},          {"gB", Source::Shipped}, {"JP", Source::Service},
        {"jp", Source::Service}, {std::nullopt, Source::Fallback}, {"", Source::Fallback},  {"USA", Source::Fallback},
        {"U", Source::Fallback}, {" us", Source::Fallback},  // not trimmed: three characters
    };
    for (const auto& c : cases) EXPECT_EQ(FlagBadge::sourceFor(c.code), c.source) << c.code.value_or("(none)");
}

}  // namespace
}  // namespace qel
