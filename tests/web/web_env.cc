/*
 * Prepares the process environment for a browser test and drives the browser from the test's own
 * thread. The directories come first, since the token file lands under the new XDG_DATA_HOME;
 * useService then points the settings at the fake site, and storeToken writes the token. The other
 * helpers wait by running the main loop, where the browser's answers arrive, or feed it key
 * events.
 */
#include "web_env.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <stdexcept>

#include "core/settings.h"
#include "service/secure_store.h"
#include "web/embedded_browser.h"

namespace qel::test {

GtkmmReady::GtkmmReady() { Gtk::Main::init_gtkmm_internals(); }

std::string usePrivateDirectories() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to the temporary directory. As HOME is changed below, a
    // second call in the same process makes its directory inside the first one.
    std::string tmpl = std::string(home && *home ? home : g_get_tmp_dir()) + "/web-test-XXXXXX";
    GCharPtr dir(g_mkdtemp(g_strdup(tmpl.c_str())));
    if (!dir) throw std::runtime_error("cannot make a test directory");
    std::string base = dir.get();
    for (const char* sub : {"/data", "/cache", "/config"}) g_mkdir_with_parents((base + sub).c_str(), 0700);
    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    setenv("HOME", base.c_str(), 1);
    return base;
}

void useService(const FakeService& service) {
    setenv("QEL_SERVICE_URL", service.baseUrl().c_str(), 1);
    setenv("QEL_CARD_PAYMENT_DOMAIN", "localhost", 1);
    setenv("QEL_WALLET_HOSTS", "127.0.0.3,127.0.0.4", 1);
    // Comes last, so that the settings see all three variables.
    Settings::reload();
}

void storeToken(const std::string& token) {
    // The store decides once per run between keyring and file; with no
    // session bus to ask it takes the private file under XDG_DATA_HOME.
    std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qel-web-test", 1);
    // Drops a choice made earlier in this process; otherwise the changed bus address would have no
    // effect.
    SecureStore::forgetModeForTests();
    bool keyring = runTask(SecureStore::useKeyring());
    // The address is put back before the check below can throw. An empty one counts as unset.
    if (bus.empty())
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    if (keyring) throw std::runtime_error("the token store chose the shared keyring");
    runTask(SecureStore::instance().write("token", token));
}

void await(Future<void> future, int ms) {
    if (!runUntil([&] { return future.done(); }, ms)) throw std::runtime_error("still pending");
    future.get();
}

// A failed ASSERT leaves only this function; the calling test runs on unless it checks for the
// failure itself.
void startBrowser() { ASSERT_NO_THROW(await(EmbeddedBrowser::start(), 60000)); }

std::string evalText(BrowserView& view, const std::string& expression) {
    return runTask(view.evaluate(expression)).value_or("");
}

void sendKey(GtkWidget* widget, unsigned keyval) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free releases the event's window, so the event needs a reference of its own.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.keyval = keyval;
    event->key.time = GDK_CURRENT_TIME;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // Takes the first key that produces keyval; if the keymap has none, the hardware code stays 0.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                          &count) &&
        count > 0)
        event->key.hardware_keycode = guint16(keys[0].keycode);
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(event);
    // The same event goes out again as the release, so both halves carry the same key code and
    // window.
    event->type = GDK_KEY_RELEASE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}

bool waitForText(BrowserView& view, const std::string& expression, const std::string& wanted, int ms) {
    const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    while (g_get_monotonic_time() < end) {
        std::string value;
        try {
            // A ScriptError leaves value empty and the polling goes on; any other exception ends
            // the wait.
            value = evalText(view, expression);
        } catch (const ScriptError&) {
        }
        if (value == wanted) return true;
        runFor(30);
    }
    return false;
}

}  // namespace qel::test
