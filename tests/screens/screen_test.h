#pragma once
// Helpers for the GTK tests of the screens: a real window under Xvfb, the
// theme and shipped files in place, rendering to PNG files under
// <build>/screenshots for a person to look at, and pixel reading.

#include <gtkmm/window.h>

#include <functional>
#include <string>

#include "screens/color.h"
#include "screens/paint.h"

namespace qel::test {

// A borderless top-level window of a fixed size, drawn like the app's window.
class TestWindow {
public:
    TestWindow(int width, int height);
    ~TestWindow();

    // content: a managed widget; replaces the previous content.
    void show(Gtk::Widget* content);
    Gtk::Window& window() { return *_window; }

    // Iterates the main loop until the window is on screen and has drawn,
    // then ms more (shipped files load, layout settles).
    void settle(int ms = 150);
    // The window as it would appear on screen.
    CairoSurfacePtr render();
    // render() saved as <build>/screenshots/<name>.png; gives the path.
    std::string save(const std::string& name);

private:
    Gtk::Window* _window;
    int _draws = 0;
};

struct Pixel {
    int r = 0, g = 0, b = 0, a = 0;
};
Pixel pixelAt(cairo_surface_t* surface, int x, int y);
// Whether a pixel is within `tolerance` of a colour in every channel.
bool near(Pixel p, Color c, int tolerance = 24);
// Counts the pixels of a rectangle for which pred holds.
int countPixels(cairo_surface_t* surface, int x, int y, int w, int h, const std::function<bool(Pixel)>& pred);
// Renders a widget alone (at its allocation size) into an image.
CairoSurfacePtr renderWidget(Gtk::Widget& widget);
// Saves any image under <build>/screenshots; gives the path.
std::string saveImage(cairo_surface_t* surface, const std::string& name);

// A real click (pointer press and release through the X server) at the
// centre of a widget that is on screen.
void click(Gtk::Widget& widget);
// The same at a point of the window.
void clickAt(Gtk::Window& window, int x, int y);

// A key press and release sent to a window, as from the keyboard.
void pressKey(Gtk::Window& window, guint keyval, GdkModifierType modifiers = GdkModifierType(0));

}  // namespace qel::test
