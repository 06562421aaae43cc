/*
 * Feeds one signal from two sources: activity changes of the watched windows and wake-ups from
 * sleep. Each window's object data owns its WindowWatch, which also holds a share of the single
 * wake-up subscription.
 */
#include "ui/app_resumed.h"

#include <memory>

#include "core/observable.h"
#include "platform/sleep_watch.h"

namespace qel {

namespace {

constexpr const char* kWatchKey = "qel-app-resumed";

sigc::signal<void()>& resumed() {
    static sigc::signal<void()> signal;
    return signal;
}

// The wake-up watch, shared by the watched windows and ended with the last.
std::shared_ptr<Subscription> wakeWatch() {
    static std::weak_ptr<Subscription> shared;
    auto watch = shared.lock();
    if (!watch) {
        watch = std::make_shared<Subscription>(SleepWatch::onWake([] { resumed().emit(); }));
        shared = watch;
    }
    return watch;
}

struct WindowWatch {
    bool wasActive = false;
    bool beenActive = false;
    std::shared_ptr<Subscription> wake;
};

// A window first watched while inactive starts with both flags false: its first activation only
// sets beenActive. After a deactivation, the next one finds wasActive false and beenActive true,
// and emits. The flags are stored before emitting, and watch is not touched afterwards.
void onActiveChanged(GObject* window, GParamSpec*, gpointer data) {
    auto* watch = static_cast<WindowWatch*>(data);
    const bool active = gtk_window_is_active(GTK_WINDOW(window));
    const bool back = active && !watch->wasActive && watch->beenActive;
    watch->wasActive = active;
    watch->beenActive = watch->beenActive || active;
    if (back) resumed().emit();
}

}  // namespace

sigc::signal<void()> AppResumed::signal() { return resumed(); }

void AppResumed::watch(Gtk::Window& window) {
    GObject* object = G_OBJECT(window.gobj());
    // The stored data doubles as the mark of a watched window; a second handler would announce
    // each return twice.
    if (g_object_get_data(object, kWatchKey)) return;
    auto* watch = new WindowWatch{window.is_active(), window.is_active(), wakeWatch()};
    // The data goes when the window is finalized, after its handlers.
    g_object_set_data_full(object, kWatchKey, watch, [](gpointer p) { delete static_cast<WindowWatch*>(p); });
    g_signal_connect(object, "notify::is-active", G_CALLBACK(onActiveChanged), watch);
}

void AppResumed::watchToplevelOf(Gtk::Widget& widget) {
    // get_toplevel() gives the topmost ancestor even when that is not a window, hence the cast.
    if (auto* window = dynamic_cast<Gtk::Window*>(widget.get_toplevel())) watch(*window);
}

}  // namespace qel
