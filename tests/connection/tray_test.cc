// The tray icon over D-Bus, as a tray host sees it: a private session bus,
// a fake StatusNotifierWatcher on it, the StatusNotifierItem and DBusMenu
// read with a D-Bus client and the menu items clicked through "Event".

#include <gtest/gtest.h>

#include <memory>

#include "connection/tray_menu.h"
#include "connection_test_env.h"
#include "core/gobject_ptr.h"
#include "support/fake_tray_watcher.h"
#include "support/loop.h"
#include "support/private_bus.h"

using namespace qel;
using namespace qel::test;

namespace {

// Puts the tray item and a D-Bus client on one private bus, so each test reads and clicks the icon
// as a desktop would. tray and trayMenu stay empty until a test makes them, since the watcher may
// have to come first. They are declared last and so destroyed before the bus, trayMenu ahead of
// the tray it refers to.
class Tray : public ConnectionTest {
protected:
    Tray() { client = bus.connect(); }

    // Plays the tray host's watcher on the client connection.
    void startWatcher(bool host) { watcher = std::make_unique<FakeTrayWatcher>(client.get(), host); }
    void hostArrives() { watcher->hostArrives(); }

    // One call to the tray item, waiting on the main loop (the item answers there).
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
        // Stays null when the call fails, as the error is dropped. Otherwise the caller owns the
        // reply and has to unref it.
        GVariant* reply = nullptr;
        bool done = false;
        struct Wait {
            GVariant** reply;
            bool* done;
        } wait{&reply, &done};
        g_dbus_connection_call(
            client.get(), tray->busName().c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                auto* w = static_cast<Wait*>(data);
                *w->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
                *w->done = true;
            },
            &wait);
        EXPECT_TRUE(runUntil([&] { return done; }, 5000));
        return reply;
    }
    std::string itemText(const char* property) {
        GVariant* reply = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
        if (!reply) return "<no reply>";
        GVariant* value = nullptr;
        // The "v" format hands out a new reference to the inner value, so value and reply are both
        // released, after the text has been copied.
        g_variant_get(reply, "(v)", &value);
        std::string text = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
        return text;
    }
    // The menu as "label" or "-label" (disabled), separators as "|".
    std::vector<std::string> menu() {
        // Asks for the whole tree: parent 0 is the root, depth -1 sets no limit, and an empty name
        // list means every property. In the reply child 1 is the root item, whose own child 2
        // holds the entries.
        GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        std::vector<std::string> out;
        if (!reply) return out;
        GVariant* root = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            GVariant* props = g_variant_get_child_value(child, 1);
            const gchar* label = nullptr;
            const gchar* type = nullptr;
            // The menu protocol lets an item leave out properties that have their default value,
            // so a missing enabled reads as true.
            gboolean enabled = TRUE;
            g_variant_lookup(props, "label", "&s", &label);
            g_variant_lookup(props, "type", "&s", &type);
            g_variant_lookup(props, "enabled", "b", &enabled);
            // label and type point into props, so the text is built before props is released.
            out.push_back(type && std::string(type) == "separator" ? "|" : std::string(enabled ? "" : "-") + label);
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(reply);
        return out;
    }
    // Sends the click by item id, whether or not the item is enabled; a disabled one has to be
    // ignored on the tray's side.
    void click(int id) {
        GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (reply) g_variant_unref(reply);
    }

    // Returns the same profile for any key, so the recorded names are what shows which node the
    // menu asked for.
    Task<std::optional<Profile>> fetch(ProfileKey key) {
        fetched.push_back(key.name);
        co_return frankfurt;
    }

    PrivateBus bus;
    GObjectPtr<GDBusConnection> client;
    std::unique_ptr<FakeTrayWatcher> watcher;
    Profile frankfurt = profile("Frankfurt", ovpnFor("de.example.net", 1194));
    std::vector<std::string> fetched;
    int shown = 0;
    int quits = 0;
    std::unique_ptr<StatusNotifier> tray;
    std::unique_ptr<TrayMenu> trayMenu;
};

}  // namespace

TEST_F(Tray, FindsTheHostOnlyWhenTheWatcherHasOne) {
    tray = std::make_unique<StatusNotifier>("tavrio-qel");
    ASSERT_TRUE(runUntil([&] { return !tray->busName().empty(); }, 5000));
    // A check right away would prove little, so the main loop runs for 100 ms in which a wrongly
    // found host could show.
    runFor(100);
    EXPECT_FALSE(tray->hostAvailable());  // no watcher at all

    startWatcher(false);
    // The watcher came after the item, so the item has to notice it and register by itself.
    ASSERT_TRUE(runUntil([&] { return watcher && !watcher->registered().empty(); }, 5000));
    EXPECT_EQ(watcher->registered(), std::vector<std::string>{tray->busName()});
    runFor(100);
    EXPECT_FALSE(tray->hostAvailable());  // a watcher without a host

    hostArrives();
    EXPECT_TRUE(runUntil([&] { return tray->hostAvailable(); }, 5000));
}

TEST_F(Tray, ShowsTheStageAndTheNodeAndItsMenuDrivesTheConnection) {
    startWatcher(true);
    tray = std::make_unique<StatusNotifier>("tavrio-qel");
    trayMenu = std::make_unique<TrayMenu>(
        *tray, TrayMenu::Actions{[this] { ++shown; }, [this] { ++quits; }, [this](ProfileKey k) { return fetch(k); }});
    ASSERT_TRUE(runUntil([&] { return tray->hostAvailable(); }, 5000));

    EXPECT_EQ(itemText("Id"), "tavrio-qel");
    EXPECT_EQ(itemText("IconName"), TrayMenu::kIdleIcon);
    EXPECT_EQ(menu(), (std::vector<std::string>{"-Connect", "|", "Show window", "Quit"}));
    click(1);  // nothing to connect yet
    EXPECT_TRUE(fetched.empty());

    auto done = share(Connector::connect(frankfurt));
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Connecting; }, 1000));
    EXPECT_EQ(itemText("IconName"), TrayMenu::kBusyIcon);
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Connected; }, 10000));
    EXPECT_EQ(itemText("IconName"), TrayMenu::kConnectedIcon);
    EXPECT_EQ(itemText("Title"), "TAVRIO QEL: connected to Frankfurt");
    EXPECT_EQ(menu(), (std::vector<std::string>{"Disconnect", "|", "Show window", "Quit"}));

    // Item 1 is now Disconnect: the id stays while label and action follow the stage.
    click(1);
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Disconnected; }, 5000));
    EXPECT_EQ(itemText("IconName"), TrayMenu::kIdleIcon);
    EXPECT_EQ(menu(), (std::vector<std::string>{"Connect to Frankfurt", "|", "Show window", "Quit"}));

    // Connect fetches the profile again by name.
    click(1);
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Connected; }, 10000));
    EXPECT_EQ(fetched, std::vector<std::string>{"Frankfurt"});
    EXPECT_EQ(engine().connects.size(), 2u);

    // Ids follow the place in the menu with the separator counted, so Show window is 3 and Quit is
    // 4.
    click(3);
    click(4);
    if (auto* reply =
            call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0)))
        g_variant_unref(reply);
    // Once from Show window and once from Activate, the call for a click on the icon itself.
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(quits, 1);
}

// Between OpenVPN's runs the stage reads "disconnected", yet the block holds:
// the tray says so and its Disconnect ends it.
TEST_F(Tray, ARestoreUnderTheBlockSaysSoAndDisconnectEndsIt) {
    startWatcher(true);
    tray = std::make_unique<StatusNotifier>("tavrio-qel");
    trayMenu = std::make_unique<TrayMenu>(
        *tray, TrayMenu::Actions{[this] { ++shown; }, [this] { ++quits; }, [this](ProfileKey k) { return fetch(k); }});
    Reconnector reconnector{[] { return true; }, [this](ProfileKey k) { return fetch(k); }};
    ASSERT_TRUE(runUntil([&] { return tray->hostAvailable(); }, 5000));
    Profile full = frankfurt;
    // A configuration that sends all traffic through the VPN is what turns the leak protection on
    // here, as the check after the connect shows.
    full.ovpn += "redirect-gateway def1\n";
    auto done = share(Connector::connect(full));
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Connected; }, 10000));
    ASSERT_EQ(Connector::protection(), LeakProtection::Active);
    clock.advance(6000);

    engine().script.serverGone = true;
    engine().die("VPN engine stopped unexpectedly.");
    // Only pending work runs here, without moving the clock, so the test sees the gap after the
    // engine's end, before a restore has started it again.
    pump();
    EXPECT_EQ(Connector::stage(), Stage::Disconnected);
    EXPECT_EQ(itemText("Title"), "TAVRIO QEL: Traffic blocked until the VPN is back");
    EXPECT_EQ(itemText("IconName"), TrayMenu::kBusyIcon);
    EXPECT_EQ(menu(), (std::vector<std::string>{"-Traffic blocked until the VPN is back", "Disconnect", "|",
                                                "Show window", "Quit"}));

    // The disabled notice took id 1 and moved Disconnect to 2.
    click(2);
    settle();
    EXPECT_EQ(Connector::protection(), LeakProtection::Off);
    // No fetch and no blocked restart: the click ended the restore before its first step.
    EXPECT_EQ(engine().blockedRestarts, 0);
    EXPECT_TRUE(fetched.empty());
    EXPECT_EQ(itemText("Title"), "TAVRIO QEL: disconnected");
    EXPECT_EQ(menu(), (std::vector<std::string>{"Connect to Frankfurt", "|", "Show window", "Quit"}));
}
