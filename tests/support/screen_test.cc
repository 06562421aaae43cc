/*
 * Shows widgets in a real GTK window, draws them into images and feeds made-up clicks and keys
 * into GTK's event dispatch. A global test environment sets up the assets path, gtkmm and the
 * theme before the tests run. TestWindow counts its draw signals in draws_, and settle() and
 * drawPending() tell by that count whether a frame has come while the main loop runs. Call show()
 * and then settle() before onScreen(), clicks or keys, because these need the GDK window.
 */
#include "support/screen_test.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/settings.h>

#include <cstdlib>

#include "core/gobject_ptr.h"
#include "support/loop.h"
#include "ui/assets.h"
#include "ui/theme.h"

namespace qel::test {

namespace {

// Every screens test runs with the shipped files of the source tree, the
// theme installed and CSS animations off (so that what is drawn does not
// depend on timing); animations that matter run on the program's clock.
class ScreensEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QEL_ASSETS_DIR", QEL_SOURCE_DIR "/assets", 1);
        // Registers gtkmm's wrapper types, which the gtkmm calls below need.
        Gtk::Main::init_gtkmm_internals();
        Neon::install();
        Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
    }
};

// Registered by a static initializer so that it is in place before RUN_ALL_TESTS(); the variable
// exists only to make that call happen. GoogleTest owns the object and deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new ScreensEnvironment);

}  // namespace

TestWindow::TestWindow(int width, int height) : window_(new Gtk::Window()) {
    window_->set_decorated(false);
    window_->set_default_size(width, height);
    // A window that cannot be resized takes its size from the request rather than from the default
    // size, so this call is what holds the dimensions.
    window_->set_size_request(width, height);
    window_->set_resizable(false);
    window_->get_style_context()->add_class("neon-window");
    // Runs ahead of the default handler (the last argument) and returns false so that the normal
    // drawing still follows. render() raises the count too, as gtk_widget_draw() emits the same
    // signal.
    window_->signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>&) {
            ++draws_;
            return false;
        },
        false);
}

TestWindow::~TestWindow() { delete window_; }

void TestWindow::show(Gtk::Widget* content) {
    // A window holds a single child, so the old one has to go before add(); deleting it also takes
    // it out of the window.
    if (auto* old = window_->get_child()) delete old;
    window_->add(*content);
    window_->show_all();
}

void TestWindow::settle(int ms) {
    runUntil([&] { return window_->get_mapped() && window_->get_window() && window_->get_window()->is_viewable(); });
    // Draw, let the files that drawing asked for arrive, and draw again
    // until a frame asks for nothing more.
    for (int round = 0; round < 5; ++round) {
        // queue_draw() only marks the window, and the frame comes later from the main loop. The
        // count moving past this value shows that it has been drawn.
        const int before = draws_;
        window_->queue_draw();
        runUntil([&] { return draws_ > before; }, 5000);
        if (assetLoadsPending() == 0) break;
        runUntil([] { return assetLoadsPending() == 0; });
    }
    runFor(ms);
}

CairoSurfacePtr TestWindow::render() { return renderWidget(*window_); }

bool TestWindow::drawPending(int ms) {
    const int before = draws_;
    if (!runUntil([&] { return draws_ > before; }, ms)) return false;
    // The deadline starts after the first frame. The clock counts microseconds, so 2000 ms become
    // 2000000.
    const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    // seen is taken afresh after each frame, so the loop ends at the first 100 ms without a new
    // one.
    for (int seen = draws_; g_get_monotonic_time() < end; seen = draws_)
        if (!runUntil([&] { return draws_ > seen; }, 100)) break;
    return true;
}

CairoSurfacePtr TestWindow::onScreen() {
    GdkWindow* gdkWindow = window_->get_window()->gobj();
    const int w = gdk_window_get_width(gdkWindow), h = gdk_window_get_height(gdkWindow);
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    // Reads the pixels back from the display instead of drawing again. If that gives nothing, the
    // image stays transparent.
    if (auto pixels = adopt(gdk_pixbuf_get_from_window(gdkWindow, 0, 0, w, h))) {
        CairoPtr cr(cairo_create(surface.get()));
        gdk_cairo_set_source_pixbuf(cr.get(), pixels.get(), 0, 0);
        cairo_paint(cr.get());
    }
    cairo_surface_flush(surface.get());
    return surface;
}

std::string TestWindow::save(const std::string& name) { return saveImage(render().get(), name); }

CairoSurfacePtr renderWidget(Gtk::Widget& widget) {
    const int w = std::max(1, widget.get_allocated_width()), h = std::max(1, widget.get_allocated_height());
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    CairoPtr cr(cairo_create(surface.get()));
    // Draws with the widget's top left corner at 0,0, wherever it sits in its window.
    gtk_widget_draw(widget.gobj(), cr.get());
    cairo_surface_flush(surface.get());
    return surface;
}

void click(Gtk::Widget& widget, unsigned button) {
    // The press and release go through GTK's own event dispatch, as if they
    // came from the X server: to the innermost GDK window under the centre
    // of the widget, with the pointer device set.
    auto* toplevel = dynamic_cast<Gtk::Window*>(widget.get_toplevel());
    int x = 0, y = 0;
    // The widget must be inside a Gtk::Window; its centre is converted to that window's
    // coordinates, which clickAt() expects.
    widget.translate_coordinates(*toplevel, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
    clickAt(*toplevel, x, y, button);
}

void clickAt(Gtk::Window& toplevel, int x, int y, unsigned button) {
    GdkWindow* root = toplevel.get_window()->gobj();
    int wx = 0, wy = 0;
    GdkWindow* target = root;
    // Descend to the child window that holds the point.
    for (bool found = true; found;) {
        found = false;
        // The list belongs to GDK and must not be freed. It runs from the topmost window down, so
        // the first hit is the one on top.
        for (GList* l = gdk_window_peek_children(target); l; l = l->next) {
            auto* child = GDK_WINDOW(l->data);
            if (!gdk_window_is_visible(child)) continue;
            int cx, cy;
            gdk_window_get_position(child, &cx, &cy);
            const int cw = gdk_window_get_width(child), ch = gdk_window_get_height(child);
            // wx and wy hold the target's offset from the toplevel. For x = 120, a child at 100
            // and 50 wide matches and makes wx 100; its own child at 15 then makes wx 115, and the
            // event gets x = 5.
            if (x - wx >= cx && y - wy >= cy && x - wx < cx + cw && y - wy < cy + ch) {
                wx += cx;
                wy += cy;
                target = child;
                found = true;
                break;
            }
        }
    }
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root));
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // gdk_event_free() drops a reference to the window, so the event needs one of its own.
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x - wx;
        event->button.y = y - wy;
        event->button.x_root = x;
        event->button.y_root = y;
        event->button.button = button;
        // The state tells which buttons were down before the event: none at the press, button 1 at
        // its release.
        event->button.state = type == GDK_BUTTON_RELEASE && button == 1 ? GDK_BUTTON1_MASK : 0;
        gdk_event_set_device(event, pointer);
        gdk_event_set_source_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
        // Lets the work that the press set off run before the release arrives.
        runFor(20);
    }
}

void pressKey(Gtk::Window& window, guint keyval, GdkModifierType modifiers) {
    GdkWindow* target = window.get_window()->gobj();
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
    GdkDevice* keyboard = gdk_seat_get_keyboard(seat);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(target)), keyval, &keys,
                                      &count);
    // Uses the first key that produces this keyval, or 0 when the keymap has none; the event
    // carries the keyval either way.
    const guint16 code = count > 0 ? guint16(keys[0].keycode) : 0;
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(target));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        // The modifiers count as held through press and release, but no key events of their own
        // are sent for them.
        event->key.state = modifiers;
        event->key.keyval = keyval;
        event->key.hardware_keycode = code;
        gdk_event_set_device(event, keyboard);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    runFor(20);
}

}  // namespace qel::test
