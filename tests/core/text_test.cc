// The shared text helpers, and the stage's text form at the engine boundary.

#include "core/text.h"

#include <gtest/gtest.h>

#include "core/stage.h"

using namespace qel;

// The space between "a" and "b" stays, and a text of nothing but white space becomes empty.
TEST(Text, TrimsEveryKindOfWhiteSpaceAtBothEndsOnly) {
    EXPECT_EQ(trimText(" \t\r\n\f\va b\n"), "a b");
    EXPECT_EQ(trimText(" \n "), "");
    EXPECT_EQ(trimText(""), "");
}

// The ASCII functions change only the letters A to Z, so both bytes of "ü" pass through untouched.
// The text functions also map "ü" to "Ü" and back.
TEST(Text, AsciiCaseLeavesOtherBytesAndUnicodeCaseDoesNot) {
    EXPECT_EQ(upperAscii("de-ü.example"), "DE-ü.EXAMPLE");
    EXPECT_EQ(lowerAscii("HTTPS://Ü.Example"), "https://Ü.example");
    EXPECT_EQ(upperText("tap to connect ü"), "TAP TO CONNECT Ü");
    EXPECT_EQ(lowerText("GB Ü"), "gb ü");
}

// Accepts one optional sign followed by digits up to the end of the text. The last case is one
// above the largest 64-bit value and gives nothing instead of wrapping round.
TEST(Text, ReadsDecimalIntegersAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"12", 12},
        {"-3", -3},
        {"+7", 7},
        {"0", 0},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDecimal(c.text), c.value) << c.text;
}

// Matching is exact: a capital letter or a trailing space already makes a text no stage.
TEST(Stage, TextFormsGoBothWaysAndOtherTextsAreNoStage) {
    for (Stage s : {Stage::Disconnected, Stage::Connecting, Stage::Connected, Stage::Disconnecting})
        EXPECT_EQ(stageFromText(stageText(s)), s) << s;
    EXPECT_EQ(stageText(Stage::Connected), "connected");
    EXPECT_EQ(stageText(Stage::Disconnecting), "disconnecting");
    for (const char* other : {"", "Connected", "reconnecting", "connected "})
        EXPECT_EQ(stageFromText(other), std::nullopt) << other;
}
