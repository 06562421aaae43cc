// The engine's small text helpers: elapsed time, line splitting, the
// management password, the helper's request header.

#include <gtest/gtest.h>

#include "engine/line_splitter.h"
#include "engine/root_openvpn_engine.h"
#include "engine/session_files.h"
#include "openvpn/helper_protocol.h"
#include "scripted_platform_engine.h"

using namespace qel;

namespace {
using Strings = std::vector<std::string>;
}

TEST(EngineText, ElapsedTime) {
    struct Case {
        std::int64_t ms;
        std::string text;
    };
    // Milliseconds are cut off, not rounded, so 999 still shows zero. 3'725'000 ms is 3725 s: 3600
    // for the hour, 120 for two minutes, 5 left. Hours don't wrap at a day and may take a third
    // digit; negative time shows as zero.
    for (const auto& c : std::vector<Case>{
             {0, "00:00:00"},
             {999, "00:00:00"},
             {59'999, "00:00:59"},
             {3'725'000, "01:02:05"},
             {360'000'000, "100:00:00"},
             {-5'000, "00:00:00"},
         }) {
        EXPECT_EQ(test::ScriptedPlatformEngine::fmt(c.ms), c.text) << c.ms;
    }
}

TEST(EngineText, LineEnds) {
    struct Case {
        std::string text;
        Strings lines;
    };
    // LF, CR and CR LF each end one line. In "b\r\r\n" the first CR ends "b" and the CR LF after
    // it ends an empty line. Empty text has no lines at all, while a lone "\r\n" has one empty
    // line.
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
    // A CR at the end of a piece completes the line at once, without waiting to see whether an LF
    // follows. The splitter therefore has to remember that CR until the next piece.
    EXPECT_EQ(splitter.feed("ESS: password is correct\r"), Strings{"ENTER PASSWORD:SUCCESS: password is correct"});
    // The line feed of a CR LF split across pieces is no empty line.
    EXPECT_EQ(splitter.feed("\n>INFO:x\n>HOLD:y"), Strings{">INFO:x"});
    // The unended rest comes out only here, and taking it empties the splitter, so a second call
    // returns nothing.
    EXPECT_EQ(splitter.finish(), Strings{">HOLD:y"});
    EXPECT_EQ(splitter.finish(), Strings{});
}

TEST(EngineText, PasswordsAreBase36AndFresh) {
    auto a = randomBase36(12), b = randomBase36(12);
    EXPECT_EQ(a.size(), 12u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    // Two draws of 12 digits come from 36^12, about 4.7e18 values, so a match by chance is out of
    // the question.
    EXPECT_NE(a, b);
    // Every digit turns up in a long draw.
    auto many = randomBase36(5000);
    // With even odds, one given digit is missing from 5000 draws with a chance of (35/36)^5000,
    // about 1e-61, so a failure here means the digit can't be drawn.
    for (char c : std::string("0123456789abcdefghijklmnopqrstuvwxyz")) EXPECT_NE(many.find(c), std::string::npos) << c;
}

TEST(EngineText, LogLinesThatFailTheRun) {
    struct Case {
        std::string line;
        std::optional<std::string> failure;
    };
    // An options error or a fatal exit returns the whole line, a refused login a fixed text. The
    // last case holds both "Options error" and "AUTH_FAILED", yet must give no failure: the
    // [PUSH-OPTIONS] mark has to win over both.
    for (const auto& c : std::vector<Case>{
             {"x Options error: --ca fails with 'ca.crt': No such file",
              "x Options error: --ca fails with 'ca.crt': No such file"},
             {"x Exiting due to fatal error", "x Exiting due to fatal error"},
             {"x AUTH_FAILED,Auth failed", "Authentication failed."},
             {"x Initialization Sequence Completed", std::nullopt},
             // An option the server pushed and OpenVPN does not know: the
             // tunnel stays up, whatever the option's name.
             {"x Options error: Unrecognized option or missing or extra parameter(s) in [PUSH-OPTIONS]:1: "
              "block-outside-dns (2.6.14)",
              std::nullopt},
             {"x Options error: Unrecognized option or missing or extra parameter(s) in [PUSH-OPTIONS]:3: "
              "AUTH_FAILED (2.6.14)",
              std::nullopt},
         }) {
        EXPECT_EQ(logLineFailure(c.line), c.failure) << c.line;
    }
}

TEST(EngineText, HelperRequestHeaderIsBoundedAndStrict) {
    using namespace qel::vpn_helper;
    EXPECT_EQ(requestHeader({12, 345}), "tavrio-qel-vpn 1 12 345\n");
    struct Case {
        std::string line;
        bool valid;
    };
    // Each number has a single accepted spelling: no leading zero, sign or extra space. The second
    // may be 0 up to 1048576 (2^20), and one too long for an integer must be refused, not wrapped
    // into range.
    for (const auto& c : std::vector<Case>{
             {"tavrio-qel-vpn 1 12 0", true},
             {"tavrio-qel-vpn 1 12 1048576", true},
             {"tavrio-qel-vpn 1 12 1048577", false},
             {"tavrio-qel-vpn 1 11 10", false},
             {"tavrio-qel-vpn 1 012 10", false},
             {"tavrio-qel-vpn 1 12 -1", false},
             {"tavrio-qel-vpn 1 12 +1", false},
             {"tavrio-qel-vpn 1 12 99999999999999999999999", false},
             {"tavrio-qel-vpn 1 12  10", false},
             {"tavrio-qel-vpn 1 12 10 ", false},
             {"tavrio-qel-vpn 2 12 10", false},
             {"", false},
         }) {
        EXPECT_EQ(parseRequestHeader(c.line).has_value(), c.valid) << c.line;
    }
    EXPECT_TRUE(wellFormedPassword("0123456789az"));
    EXPECT_FALSE(wellFormedPassword("0123456789aZ"));
    // This is 12 characters long too, so only the check of each character, the last included, can
    // refuse it.
    EXPECT_FALSE(wellFormedPassword("0123456789a\n"));
    EXPECT_TRUE(isSessionDir("/run/tavrio-qel/session-1000-Ab12Yz"));
    // Takes the directory's bare name, where isSessionDir takes the full path.
    EXPECT_EQ(sessionUser("session-0-Ab12Yz"), uid_t(0));
    EXPECT_EQ(sessionUser("session-65534-abcdef"), uid_t(65534));
    // The name must end in exactly six letters or digits, so "Ab12Y/" fails although it has six
    // characters. 4294967296 is 2^32: cut to a 32-bit uid it would become 0, root's.
    for (const char* path :
         {"/run/tavrio-qel/session-1000-", "/run/tavrio-qel/session-1000-Ab12Yz/../x",
          "/run/tavrio-qel/session-1000-Ab12Y/", "/run/tavrio-qel/session-1000-Ab12Yz7",
          "/tmp/tavrio-qel/session-1000-Ab12Yz", "/run/tavrio-qel/session-1000-Ab 2Yz", "/run/tavrio-qel/sessionAb12Yz",
          "/run/tavrio-qel/session--Ab12Yz", "/run/tavrio-qel/session-01000-Ab12Yz",
          "/run/tavrio-qel/session-4294967296-Ab12Yz", "/run/tavrio-qel/session-+1-Ab12Yz"})
        EXPECT_FALSE(isSessionDir(path)) << path;
}
