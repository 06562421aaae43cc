// The user's preferences file: defaults, round trip, tolerance of damage.
// Each test runs in its own process, so the class-level values start fresh.

#include "core/preferences.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "support/loop.h"

using namespace qel;
using namespace qel::test;

namespace {

// Gives each test an empty configuration directory of its own. XDG_CONFIG_HOME has to be set
// before the first use of Preferences, which derives its path from it.
class PreferencesTest : public ::testing::Test {
protected:
    PreferencesTest() {
        // A writable array, not a string literal, because g_mkdtemp replaces the X characters in
        // place.
        char tmpl[] = "/tmp/qel-prefs-XXXXXX";
        dir_ = g_mkdtemp(tmpl);
        g_setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), TRUE);
    }
    ~PreferencesTest() override {
        auto cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    // Puts a settings file in place as an earlier run would have left it. The directory is created
    // first, since ofstream does not create one.
    void write(const std::string& text) {
        g_mkdir_with_parents((dir_ + "/config/tavrio").c_str(), 0700);
        std::ofstream(Preferences::path()) << text;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
};

}  // namespace

TEST_F(PreferencesTest, MissingFileGivesDefaultsAndWritesNothing) {
    runTask(Preferences::load());
    EXPECT_FALSE(Preferences::keepInTray());
    EXPECT_TRUE(Preferences::notifications());
    EXPECT_TRUE(Preferences::reconnect());
    EXPECT_FALSE(Preferences::startAtLogin());
    EXPECT_FALSE(Preferences::startMinimized());
    // Waits for pending writes, so that the check below would also notice a late one.
    runTask(Preferences::saved());
    EXPECT_FALSE(g_file_test(Preferences::path().c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(PreferencesTest, ChangesReachAPrivateFileAndKeepUnknownMembers) {
    // One valid member, one unknown and one of the wrong type. On saving, the unknown "theme" is
    // kept as it is, while "start_at_login" is replaced by its default, false.
    write(R"({"reconnect": false, "theme": {"glow": 3}, "start_at_login": "yes"})");
    runTask(Preferences::load());
    EXPECT_FALSE(Preferences::reconnect());
    EXPECT_FALSE(Preferences::startAtLogin());  // wrong type: the default

    Preferences::keepInTray.set(true);
    Preferences::notifications.set(false);
    runTask(Preferences::saved());

    EXPECT_EQ(Preferences::path(), dir_ + "/config/tavrio/settings.json");
    auto file = parseJson(read(Preferences::path()));
    ASSERT_TRUE(file);
    // Settings that were never touched are written out too, with their current values. Parsed
    // values are compared, so the layout of the file does not matter.
    EXPECT_EQ(*file, Json::parse(R"({"allow_local_network": true, "block_outside_vpn": true,
        "connect_without_password": false, "keep_in_tray": true, "notifications": false, "reconnect": false,
        "start_at_login": false, "start_minimized": false, "theme": {"glow": 3}})"));
    struct stat st {};
    ASSERT_EQ(stat(Preferences::path().c_str(), &st), 0);
    // The mask strips the file type bits and leaves only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir_ + "/config/tavrio").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // No temporary file is left beside it.
    GDir* d = g_dir_open((dir_ + "/config/tavrio").c_str(), 0, nullptr);
    int entries = 0;
    while (g_dir_read_name(d)) ++entries;
    g_dir_close(d);
    // g_dir_read_name leaves out "." and "..", so the single entry is settings.json.
    EXPECT_EQ(entries, 1);
}

TEST_F(PreferencesTest, ManyQuickChangesEndWithTheLastState) {
    runTask(Preferences::load());
    // The values alternate from true at i = 0 to true at i = 6. The last one differs from the
    // default, so neither a missing write nor an older state written last would pass.
    for (int i = 0; i < 7; ++i) Preferences::startMinimized.set(i % 2 == 0);
    runTask(Preferences::saved());
    auto file = parseJson(read(Preferences::path()));
    ASSERT_TRUE(file);
    EXPECT_EQ((*file)["start_minimized"], true);
}

// A cut-off write, JSON that is not an object, bytes that are not text.
class DamagedPreferences : public PreferencesTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(DamagedPreferences, AreKeptAsideAndDefaultsApply) {
    write(GetParam());
    runTask(Preferences::load());
    // The cut-off case contains "keep_in_tray": true, so false here means that nothing is salvaged
    // from a damaged file.
    EXPECT_FALSE(Preferences::keepInTray());
    EXPECT_TRUE(Preferences::notifications());
    EXPECT_FALSE(g_file_test(Preferences::path().c_str(), G_FILE_TEST_EXISTS));
    // The damaged bytes move unchanged to a neighbouring name, which leaves the normal path free
    // for the next save.
    EXPECT_EQ(read(Preferences::path() + ".corrupt"), GetParam());

    Preferences::reconnect.set(false);
    runTask(Preferences::saved());
    auto file = parseJson(read(Preferences::path()));
    ASSERT_TRUE(file);
    EXPECT_EQ((*file)["reconnect"], false);
    EXPECT_EQ((*file)["keep_in_tray"], false);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedPreferences,
                         ::testing::Values(R"({"keep_in_tray": true, "notif)", "[true]", "\xff\xfe garbage"));
