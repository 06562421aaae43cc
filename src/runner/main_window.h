#pragma once
// The one window of the program: its title bar, size and black background,
// hidden from view until the content has drawn its first frame.

#include <gtkmm/applicationwindow.h>
#include <gtkmm/headerbar.h>

#include <functional>
#include <memory>

namespace qel {

class MainWindow : public Gtk::ApplicationWindow {
public:
    // content: a managed widget, the view in which the screens are drawn.
    explicit MainWindow(Gtk::Widget* content);

    // Whether the window draws its own header bar: everywhere except on an
    // X11 screen whose window manager is not GNOME Shell, which draws the
    // system's title bar. Without any window manager nobody else would
    // draw a title or a close button, so the window draws its own.
    static bool useHeaderBar(GdkScreen* screen);

    // Runs once, in the main loop, after the content's first frame was drawn
    // and before the window is made visible.
    void onFirstFrame(std::function<void()> then) { firstFrame_ = std::move(then); }

private:
    void firstDraw();

    std::unique_ptr<Gtk::HeaderBar> header_;
    std::function<void()> firstFrame_;
};

}  // namespace qel
