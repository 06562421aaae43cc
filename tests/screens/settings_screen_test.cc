// The settings page: its switches follow and change the preferences, the
// tray switch shows only with a tray host, and a click reaches the file.

#include "screens/settings_screen.h"

#include <gdk/gdkkeysyms.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/adjustment.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "core/json.h"
#include "core/preferences.h"
#include "support/loop.h"
#include "support/pixels.h"
#include "support/screen_test.h"
#include "ui/app_scaffold.h"
#include "widget_probe.h"

namespace qel {
namespace {

using test::runTask;

TEST(SettingsScreen, SwitchesFollowAndChangeThePreferences) {
    char tmpl[] = "/tmp/qel-settings-screen-XXXXXX";
    const std::string dir = g_mkdtemp(tmpl);
    g_setenv("XDG_CONFIG_HOME", dir.c_str(), TRUE);
    runTask(Preferences::load());

    Observable<bool> trayHost{false};
    test::TestWindow window(520, 720);
    auto* screen = Gtk::make_managed<SettingsScreen>(trayHost);
    window.show(screen);
    window.settle();
    const auto& rows = screen->rows();
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_FALSE(rows[0].box->get_visible());  // no tray to keep the app in
    const std::vector<bool> defaults{false, true, true, false, false, true, true, false};
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].toggle->get_active(), defaults[i]) << i;
    EXPECT_FALSE(rows[4].box->is_sensitive());  // start minimised needs start at login
    EXPECT_TRUE(rows[6].box->is_sensitive());   // the local network, with the block on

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

    // Turning the block off reaches the file and leaves "Allow local
    // network" without meaning.
    test::click(*rows[5].toggle);
    ASSERT_TRUE(test::runUntil([] { return !Preferences::blockOutsideVpn(); }, 3000));
    EXPECT_FALSE(rows[6].box->is_sensitive());
    EXPECT_TRUE(Preferences::allowLocalNetwork());  // kept for when the block is back
    test::click(*rows[6].toggle);
    window.settle();
    EXPECT_TRUE(Preferences::allowLocalNetwork());
    window.save("settings_screen_block_off");
    runTask(Preferences::saved());
    std::ifstream again(Preferences::path());
    std::stringstream later;
    later << again.rdbuf();
    file = parseJson(later.str());
    ASSERT_TRUE(file);
    EXPECT_EQ((*file)["block_outside_vpn"], false);

    // A change from elsewhere moves the switch.
    Preferences::reconnect.set(false);
    EXPECT_FALSE(rows[2].toggle->get_active());
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// The password switch moves the preference only once the rule is written or
// removed; a refused or dismissed prompt puts the switch back and says why.
TEST(SettingsScreen, ThePasswordSwitchFollowsWhatTheRuleWriterDid) {
    char tmpl[] = "/tmp/qel-settings-screen-XXXXXX";
    const std::string dir = g_mkdtemp(tmpl);
    g_setenv("XDG_CONFIG_HOME", dir.c_str(), TRUE);
    runTask(Preferences::load());

    std::vector<bool> asked;
    std::optional<std::string> answer = "Administrator password was not given.";
    Observable<bool> trayHost{false};
    test::TestWindow window(520, 560);
    auto* screen = Gtk::make_managed<SettingsScreen>(trayHost, [&](bool on) -> Task<std::optional<std::string>> {
        asked.push_back(on);
        co_return answer;
    });
    window.show(screen);
    window.settle();
    const auto& row = screen->rows().at(7);
    EXPECT_EQ(row.value, &Preferences::connectWithoutPassword);

    test::click(*row.toggle);
    ASSERT_TRUE(test::runUntil([&] { return asked.size() == 1 && !row.toggle->get_active(); }, 3000));
    EXPECT_TRUE(asked[0]);
    EXPECT_FALSE(Preferences::connectWithoutPassword());
    EXPECT_EQ(row.note->get_text(), "Administrator password was not given.");
    EXPECT_TRUE(row.toggle->is_sensitive());
    test::runFor(100);
    EXPECT_EQ(asked.size(), 1u) << "putting the switch back wrote the rule again";

    answer.reset();
    test::click(*row.toggle);
    ASSERT_TRUE(test::runUntil([] { return Preferences::connectWithoutPassword(); }, 3000));
    EXPECT_TRUE(row.toggle->get_active());
    EXPECT_NE(row.note->get_text(), "Administrator password was not given.");
    test::click(*row.toggle);
    ASSERT_TRUE(test::runUntil([] { return !Preferences::connectWithoutPassword(); }, 3000));
    EXPECT_EQ(asked, (std::vector<bool>{true, true, false}));
    runTask(Preferences::saved());
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(SettingsScreen, AnOpaquePanelThatScrollsInALowWindowAndCloses) {
    Observable<bool> trayHost{true};
    test::TestWindow window(400, 360);
    auto* scaffold = Gtk::make_managed<AppScaffold>();
    window.show(scaffold);
    // A bright page under the panel: any see-through part would show it.
    auto* page = Gtk::make_managed<Gtk::Box>();
    setWidgetCss(*page, "& { background-color: #FFFFFF; }");
    scaffold->pages().setRoot(page);
    auto* screen = Gtk::make_managed<SettingsScreen>(trayHost);
    auto closed = scaffold->showModal(screen);
    window.settle(400);  // the layer's fade-in ends

    // Within the window, the rows scrolling inside.
    EXPECT_LE(screen->get_allocated_height(), 360);
    auto adjustment = screen->scroller().get_vadjustment();
    EXPECT_GT(adjustment->get_upper(), adjustment->get_page_size());

    // Opaque between the rows, in the margins and under the title.
    auto picture = test::renderWidget(*screen);
    const int w = screen->get_allocated_width(), h = screen->get_allocated_height();
    for (auto [x, y] : {std::pair{w / 2, 10}, std::pair{12, h / 2}, std::pair{w - 12, h / 2}, std::pair{w / 2, h - 10}})
        EXPECT_EQ(test::pixelAt(picture.get(), x, y).a, 255) << x << "," << y;
    window.save("settings_panel_low_window");

    // Each switch is named by its row.
    const std::vector<std::string> names{"Keep running in the tray", "Notifications",
                                         "Reconnect automatically",  "Start at login",
                                         "Start minimised",          "Block traffic outside the VPN",
                                         "Allow local network",      "Connect without asking for my password"};
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(test::accessibleName(*screen->rows()[i].toggle), names[i]);

    // From the keyboard every switch is a stop, and the one with the focus
    // scrolls into sight.
    test::giveKeyboard(window.window());
    screen->closeButton().grab_focus();
    for (const auto& row : screen->rows()) {
        if (!row.box->get_visible() || !row.box->is_sensitive()) continue;
        test::pressKey(window.window(), GDK_KEY_Tab);
        window.settle(20);
        EXPECT_EQ(window.window().get_focus(), row.toggle) << test::accessibleName(*row.toggle);
    }
    const auto& last = screen->rows().back();
    int x = 0, y = 0;
    last.toggle->translate_coordinates(screen->scroller(), 0, 0, x, y);
    EXPECT_GE(y, 0);
    EXPECT_LE(y + last.toggle->get_allocated_height(), screen->scroller().get_allocated_height());

    test::click(screen->closeButton());
    EXPECT_TRUE(test::runUntil([&] { return scaffold->modalCount() == 0; }, 3000));
}

}  // namespace
}  // namespace qel
