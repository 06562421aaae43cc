// The XDG autostart entry follows the start-at-login preferences.

#include "platform/autostart.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/preferences.h"
#include "support/loop.h"

using namespace qel;
using namespace qel::test;

namespace {

// A file that is missing or cannot be opened reads as "", so a lost entry shows up as a failed
// comparison.
std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The leading newline keeps a key such as TryExec= from matching. "\nExec=" has six characters, so
// the value starts at `at + 6`, and the search from `at + 1` finds the newline that ends it.
std::string execLine(const std::string& entry) {
    auto at = entry.find("\nExec=");
    return at == std::string::npos ? "" : entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
}

}  // namespace

TEST(Autostart, EntryExistsExactlyWhileStartAtLoginIsOn) {
    // A writable array, because g_mkdtemp fills in the X's in place.
    char tmpl[] = "/tmp/qel-autostart-XXXXXX";
    const std::string dir = g_mkdtemp(tmpl);
    g_setenv("XDG_CONFIG_HOME", dir.c_str(), TRUE);
    const std::string path = dir + "/autostart/tavrio-qel.desktop";
    EXPECT_EQ(Autostart::path(), path);

    Autostart autostart("/opt/tavrio/qel_app");
    runTask(autostart.settled());
    EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));

    Preferences::startAtLogin.set(true);
    runTask(autostart.settled());
    auto entry = read(path);
    EXPECT_EQ(entry, Autostart::entryText("/opt/tavrio/qel_app", false));
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix check.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
    EXPECT_EQ(execLine(entry), "\"/opt/tavrio/qel_app\"");

    Preferences::startMinimized.set(true);
    runTask(autostart.settled());
    EXPECT_EQ(execLine(read(path)), "\"/opt/tavrio/qel_app\" --minimized");

    Preferences::startAtLogin.set(false);
    runTask(autostart.settled());
    EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(Autostart, ProgramPathsAreQuotedForTheExecKey) {
    struct Case {
        std::string program;
        std::string exec;
    };
    // Two layers of escaping add up: `$` becomes `\$` for the quoted argument, then `\\$` for the
    // desktop file string, and a single backslash ends up as four. Spaces need only the quotes.
    for (const auto& c :
         {Case{"/opt/Tavrio QEL/qel app", R"("/opt/Tavrio QEL/qel app")"},
          Case{"/home/a$b/`x`", R"("/home/a\\$b/\\`x\\`")"}, Case{"/home/q\"uote\\d", R"("/home/q\\"uote\\\\d")"}}) {
        EXPECT_EQ(execLine(Autostart::entryText(c.program, false)), c.exec) << c.program;
    }
}
