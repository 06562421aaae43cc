/*
 * Puts one web tab in a real window against the fake service and lets a test wait on its page,
 * question it and take its picture. SetUp keeps an order: directories, settings and token are in
 * place before the window and scaffold are built, and makeTab then hangs a tab in that scaffold.
 * The waits run the main loop between their checks, so the page can move on meanwhile.
 */
#include "tab_fixture.h"

#include <cairo.h>
#include <glib/gstdio.h>

#include <cstdlib>

#include "ui/theme.h"
#include "web/browser_view.h"

namespace qel::test {

void TabTest::SetUp() {
    usePrivateDirectories();
    setenv("QEL_ASSETS_DIR", QEL_SOURCE_DIR "/assets", 1);
    useService(service);
    storeToken();
    Neon::install();
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(900, 640);
    scaffold = Gtk::manage(new AppScaffold());
    window->add(*scaffold);
    window->show_all();
}

void TabTest::TearDown() {
    // The managed scaffold and tab go with the window, so both plain pointers are stale from here.
    // The short loop run lets queued work finish while the fixture's members still exist.
    window.reset();
    runFor(50);
}

WebTab& TabTest::makeTab(const std::string& path, bool withLogout) {
    WebTabOptions description{.path = path, .onBack = [this] { events.push_back("back"); }, .onLogout = {}};
    if (withLogout) description.onLogout = [this] { events.push_back("logout"); };
    tab = Gtk::manage(new WebTab(std::move(description)));
    scaffold->pages().setRoot(tab);
    tab->show();
    return *tab;
}

bool TabTest::waitForPage(const std::string& part, int ms) {
    return runUntil(
        [&] {
            if (!tab || !tab->view() || !tab->ready()) return false;
            try {
                // Asked of the document itself: the view reports a new
                // address as soon as its load starts.
                auto state = evalText(
                    *tab->view(), "location.href + ' ' + document.readyState + (window.__qelLogout ? '+scripts' : '')");
                const std::string done = " complete+scripts";
                // For "/nodes/", ".../nodes/ complete+scripts" passes and ".../nodes/ loading"
                // does not. The size check keeps the subtraction from wrapping on a short text.
                return state.find(part) != std::string::npos && state.size() > done.size() &&
                       state.compare(state.size() - done.size(), done.size(), done) == 0;
            } catch (...) {
                // A script that fails while documents change means "not yet"; the next round asks
                // again.
                return false;
            }
        },
        ms);
}

std::string TabTest::eval(const std::string& expression) { return evalText(*tab->view(), expression); }

bool TabTest::staysFor(int ms, const std::function<bool()>& pred) {
    const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    while (g_get_monotonic_time() < end) {
        if (!pred()) return false;
        runFor(10);
    }
    // Catches a change made during the last 10 ms slice.
    return pred();
}

std::string TabTest::notice() { return scaffold->notices().text(); }

std::string TabTest::screenshot(const std::string& name) {
    runFor(300);
    auto* widget = GTK_WIDGET(window->gobj());
    const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    auto* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    const std::string dir = QEL_BINARY_DIR "/screenshots";
    g_mkdir_with_parents(dir.c_str(), 0755);
    const std::string path = dir + "/" + name + ".png";
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    return path;
}

}  // namespace qel::test
