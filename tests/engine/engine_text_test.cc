// The engine's small text helpers: shell quoting, elapsed time, line
// splitting, the management password.

#include <gtest/gtest.h>

#include "engine/line_splitter.h"
#include "engine/session_files.h"
#include "scripted_engine.h"

using namespace qel;

namespace {
using Strings = std::vector<std::string>;
}

TEST(EngineText, ShellQuoting) {
    struct Case {
        std::string in, out;
    };
    for (const auto& c : std::vector<Case>{
             {"", "''"},
             {"/usr/sbin/openvpn", "'/usr/sbin/openvpn'"},
             {"it's", "'it'\\''s'"},
             {"''", "''\\'''\\'''"},
             {"a b\t$HOME `x` \"q\" \\ ; & |", "'a b\t$HOME `x` \"q\" \\ ; & |'"},
         }) {
        EXPECT_EQ(RootOpenVpnEngine::sh(c.in), c.out) << c.in;
    }
}

TEST(EngineText, ElapsedTime) {
    struct Case {
        std::int64_t ms;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {0, "00:00:00"},
             {999, "00:00:00"},
             {59'999, "00:00:59"},
             {3'725'000, "01:02:05"},
             {360'000'000, "100:00:00"},
             {-5'000, "00:00:00"},
         }) {
        EXPECT_EQ(test::ScriptedEngine::_fmt(c.ms), c.text) << c.ms;
    }
}

TEST(EngineText, LineEnds) {
    struct Case {
        std::string text;
        Strings lines;
    };
    for (const auto& c : std::vector<Case>{
             {"a\nb\r\nc\rd", {"a", "b", "c", "d"}},
             {"a\n\nb\r\r\n", {"a", "", "b", ""}},
             {"", {}},
             {"\r\n", {""}},
         }) {
        EXPECT_EQ(splitLines(c.text), c.lines) << c.text;
    }
}

TEST(EngineText, StreamedLinesWaitForTheirEndAcrossPieces) {
    LineSplitter splitter;
    EXPECT_EQ(splitter.feed("ENTER PASSWORD:SUCC"), Strings{});
    EXPECT_EQ(splitter.feed("ESS: password is correct\r"), Strings{"ENTER PASSWORD:SUCCESS: password is correct"});
    // The line feed of a CR LF split across pieces is no empty line.
    EXPECT_EQ(splitter.feed("\n>INFO:x\n>HOLD:y"), Strings{">INFO:x"});
    EXPECT_EQ(splitter.finish(), Strings{">HOLD:y"});
    EXPECT_EQ(splitter.finish(), Strings{});
}

TEST(EngineText, PasswordsAreBase36AndFresh) {
    auto a = randomBase36(12), b = randomBase36(12);
    EXPECT_EQ(a.size(), 12u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_NE(a, b);
    // Every digit turns up in a long draw.
    auto many = randomBase36(5000);
    for (char c : std::string("0123456789abcdefghijklmnopqrstuvwxyz")) EXPECT_NE(many.find(c), std::string::npos) << c;
}
