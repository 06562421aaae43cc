#include "ui/first_draw.h"

#include <glibmm/main.h>
#include <sigc++/adaptors/track_obj.h>

#include <memory>

namespace qel {

void afterFirstDraw(Gtk::Widget& widget, std::function<void()> then, int priority) {
    auto drawn = std::make_shared<sigc::connection>();
    *drawn = widget.signal_draw().connect(
        [&widget, drawn, then = std::move(then), priority](const Cairo::RefPtr<Cairo::Context>&) {
            // Tracked by the widget: the idle call goes with it.
            Glib::signal_idle().connect_once(sigc::track_obj(then, widget), priority);
            drawn->disconnect();
            return false;
        },
        true);
}

}  // namespace qel
