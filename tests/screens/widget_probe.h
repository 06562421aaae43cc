#pragma once
// Reading a widget tree from tests (the texts it shows, widgets of a kind,
// what assistive technology is told about a widget) and giving a window the
// keyboard.

#include <atk/atk.h>
#include <gtkmm/container.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/text_style.h"

namespace qel::test {

// Every widget under root (root included), depth first, in child order.
inline void eachWidget(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& fn) {
    fn(root);
    if (auto* container = dynamic_cast<Gtk::Container*>(&root))
        for (auto* child : container->get_children()) eachWidget(*child, fn);
}

// The texts of the visible labels under root, as shown (no-break spaces read as spaces).
inline std::vector<std::string> labelTexts(Gtk::Widget& root) {
    std::vector<std::string> texts;
    eachWidget(root, [&](Gtk::Widget& w) {
        if (auto* label = dynamic_cast<Gtk::Label*>(&w); label && label->is_visible() && !label->get_text().empty())
            texts.push_back(shownText(*label));
    });
    return texts;
}

// The first widget of type T under root, or none.
template <typename T>
T* findWidget(Gtk::Widget& root) {
    T* found = nullptr;
    eachWidget(root, [&](Gtk::Widget& w) {
        if (!found) found = dynamic_cast<T*>(&w);
    });
    return found;
}

// The accessible name assistive technology reads for a widget.
inline std::string accessibleName(Gtk::Widget& widget) {
    const char* name = atk_object_get_name(gtk_widget_get_accessible(widget.gobj()));
    return name ? name : "";
}

// What every Tab stop must be: a control on screen with a name to read, not
// a frame or a filler behind the controls.
inline bool isVisibleControl(Gtk::Widget* widget) {
    return widget && widget->get_mapped() && !accessibleName(*widget).empty();
}

// Tells a window that it has the keyboard, as a window manager's focus
// change does: only then does Tab move the focus from widget to widget. With
// in false the window loses the keyboard (it becomes inactive).
inline void giveKeyboard(Gtk::Window& window, bool in = true) {
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = in;
    GdkDisplay* display = gdk_window_get_display(event->focus_change.window);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

}  // namespace qel::test
