#pragma once
// Helpers for the GTK tests of the widgets and screens: a real window under
// Xvfb, the theme and shipped files in place, rendering a window or a widget
// into an image (support/pixels.h reads and saves it), real clicks and keys.

#include <gtkmm/window.h>

#include <functional>
#include <string>

#include "support/pixels.h"
#include "ui/paint.h"

namespace qel::test {

// A borderless top-level window of a fixed size, drawn like the app's window.
class TestWindow {
public:
    TestWindow(int width, int height);
    ~TestWindow();

    // content: a managed widget; replaces the previous content.
    void show(Gtk::Widget* content);
    Gtk::Window& window() { return *window_; }

    // Iterates the main loop until the window is on screen and has drawn,
    // then ms more (shipped files load, layout settles).
    void settle(int ms = 150);
    // The window as it would appear on screen.
    CairoSurfacePtr render();
    // Lets GTK draw what is waiting to be drawn, frame after frame until
    // none follows for 100 ms (at most ms), and no more: no full redraw as
    // settle() makes. False when nothing was waiting.
    bool drawPending(int ms = 2000);
    // What the X server shows of the window now: only the parts GTK
    // redrew have changed since the previous frame.
    CairoSurfacePtr onScreen();
    // render() saved as <build>/screenshots/<name>.png; gives the path.
    std::string save(const std::string& name);

private:
    Gtk::Window* window_;
    int draws_ = 0;
};

// Renders a widget alone (at its allocation size) into an image.
CairoSurfacePtr renderWidget(Gtk::Widget& widget);

// A real click (pointer press and release through the X server) at the
// centre of a widget that is on screen; button 1 unless told (8 is the
// mouse's back button).
void click(Gtk::Widget& widget, unsigned button = 1);
// The same at a point of the window.
void clickAt(Gtk::Window& window, int x, int y, unsigned button = 1);

// A key press and release sent to a window, as from the keyboard.
void pressKey(Gtk::Window& window, guint keyval, GdkModifierType modifiers = GdkModifierType(0));

}  // namespace qel::test
