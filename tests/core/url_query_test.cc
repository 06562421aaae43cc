/*
 * Checks how queryParams() splits and decodes a URL query, one table row per rule.
 */
#include "core/url_query.h"

#include <gtest/gtest.h>

using namespace qel;

TEST(UrlQuery, ParametersAreDecodedAsBrowsersWriteThem) {
    using Params = std::map<std::string, std::string>;
    struct Case {
        const char* query;
        Params params;
    };
    // The first of two equal names wins, and a parameter with a bad escape or a zero byte is
    // dropped alone.
    const Case cases[] = {
        {"", {}},
        {"code=a%2Bb&state=x+y%20z", {{"code", "a+b"}, {"state", "x y z"}}},
        {"error&code=", {{"error", ""}, {"code", ""}}},
        {"&&code=1&&", {{"code", "1"}}},
        {"code=first&code=second", {{"code", "first"}}},
        {"error=%zz&code=c", {{"code", "c"}}},
        {"error=a%00b&code=c", {{"code", "c"}}},
        {"e%72ror=x=y", {{"error", "x=y"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(queryParams(c.query), c.params) << c.query;
}
