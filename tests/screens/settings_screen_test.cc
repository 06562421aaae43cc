// The settings page: its switches follow and change the preferences, the
// tray switch shows only with a tray host, and a click reaches the file.

#include "screens/settings_screen.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "core/preferences.h"
#include "support/loop.h"
#include "support/screen_test.h"

namespace qel {
namespace {

using test::runTask;

TEST(SettingsScreen, SwitchesFollowAndChangeThePreferences) {
    char tmpl[] = "/tmp/qel-settings-screen-XXXXXX";
    const std::string dir = g_mkdtemp(tmpl);
    g_setenv("XDG_CONFIG_HOME", dir.c_str(), TRUE);
    runTask(Preferences::load());

    Observable<bool> trayHost{false};
    test::TestWindow window(520, 560);
    auto* screen = Gtk::make_managed<SettingsScreen>(trayHost);
    window.show(screen);
    window.settle();
    const auto& rows = screen->rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_FALSE(rows[0].box->get_visible());  // no tray to keep the app in
    const std::vector<bool> defaults{false, true, true, false, false};
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].toggle->get_active(), defaults[i]) << i;
    EXPECT_FALSE(rows[4].box->is_sensitive());  // start minimised needs start at login

    trayHost.set(true);
    window.settle();
    EXPECT_TRUE(rows[0].box->get_visible());
    window.save("settings_screen");

    // A real click on "Start at login" reaches the preference and the file.
    test::click(*rows[3].toggle);
    ASSERT_TRUE(test::runUntil([] { return Preferences::startAtLogin(); }, 3000));
    EXPECT_TRUE(rows[4].box->is_sensitive());
    runTask(Preferences::saved());
    std::ifstream in(Preferences::path());
    std::stringstream text;
    text << in.rdbuf();
    auto file = parseJson(text.str());
    ASSERT_TRUE(file);
    EXPECT_EQ((*file)["start_at_login"], true);

    // A change from elsewhere moves the switch.
    Preferences::reconnect.set(false);
    EXPECT_FALSE(rows[2].toggle->get_active());
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
}  // namespace qel
