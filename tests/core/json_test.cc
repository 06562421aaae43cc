// JSON from outside the program: how deep it may nest.

#include "core/json.h"

#include <gtest/gtest.h>

#include <string>

using namespace qel;

namespace {

std::string repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// The depth counts containers only, not the number inside: arrays(2) is [[1]], objects(2) is
// {"a":{"a":1}}.
std::string arrays(int depth) { return repeat("[", depth) + "1" + repeat("]", depth); }
std::string objects(int depth) { return repeat(R"({"a":)", depth) + "1" + repeat("}", depth); }

}  // namespace

TEST(Json, NestingPastTheLimitIsNotJson) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // Both sides of the limit are tested for each kind of container, since exactly kJsonDepthLimit
    // levels still pass. The string case holds 200,000 brackets and yet nests one level deep.
    const Case cases[] = {
        {"arrays at the limit", arrays(kJsonDepthLimit), true},
        {"arrays one past", arrays(kJsonDepthLimit + 1), false},
        {"arrays 100,000 deep", arrays(100'000), false},
        {"objects at the limit", objects(kJsonDepthLimit), true},
        {"objects one past", objects(kJsonDepthLimit + 1), false},
        {"objects 100,000 deep", objects(100'000), false},
        {"a deep member of a flat object", R"({"error":)" + arrays(100'000) + "}", false},
        {"100,000 openings never closed", repeat("[", 100'000), false},
        {"brackets inside a string do not count", "[\"" + repeat("[{", 100'000) + "\"]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plain = parseJson(c.text);
        auto ordered = parseOrderedJson(c.text);
        // Refused text comes back as an empty optional, not as an exception, and both parsers have
        // to agree on every case.
        EXPECT_EQ(plain.has_value(), c.accepted);
        EXPECT_EQ(ordered.has_value(), c.accepted);
        // What is accepted can be dumped and copied, as textForm and the
        // records do.
        if (plain && ordered) {
            // Dumping and parsing again must give an equal value, also at the deepest level
            // accepted.
            EXPECT_EQ(parseJson(textForm(*plain)), plain);
            // The ordered value is converted to the plain type first, so that the two trees can be
            // compared.
            EXPECT_EQ(Json(*ordered), *plain);
        }
    }
}
