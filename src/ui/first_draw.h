#pragma once
// Work that must not delay the first frame: it runs from the main loop once
// the widget has drawn for the first time, so that the frame reaches the
// screen before it starts.

#include <gtkmm/widget.h>

#include <functional>

namespace qel {

// Runs `then` once, from the main loop at the given idle priority, after the
// widget's first draw; never when the widget is gone before that.
void afterFirstDraw(Gtk::Widget& widget, std::function<void()> then, int priority = G_PRIORITY_DEFAULT_IDLE);

}  // namespace qel
