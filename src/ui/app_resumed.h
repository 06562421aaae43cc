#pragma once
// The application's one "resumed" notice: a top-level window of the app
// became active again after having been inactive, or the machine woke from
// sleep (logind, through SleepWatch). Screens that refresh when the user
// comes back connect to it; widgets that need it make sure their window is
// watched.
//
//   AppResumed::watchToplevelOf(*this);   // from on_hierarchy_changed
//   AppResumed::signal().connect(sigc::mem_fun(*this, &Screen::onResumed));

#include <gtkmm/widget.h>
#include <gtkmm/window.h>
#include <sigc++/signal.h>

namespace qel {

class AppResumed {
public:
    // The app-wide signal. Copies are the same signal (they share their
    // connections), so it can be handed on by value.
    static sigc::signal<void()> signal();
    // Counts window's returns to activity from now on: the first activation
    // of a window that was never active is its start, not a return. Calling
    // it again for the same window changes nothing; the watch ends with the
    // window. While any window is watched, wake-ups from sleep are too.
    static void watch(Gtk::Window& window);
    // watch() for the window that holds widget, when it is in one.
    static void watchToplevelOf(Gtk::Widget& widget);
};

}  // namespace qel
