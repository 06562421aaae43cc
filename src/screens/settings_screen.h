#pragma once
// The user's preferences as switches on one neon card: keep running in the
// tray (only while a tray host is there to show the icon), notifications,
// reconnect automatically, start at login and, under it, start minimised.
// Each switch reads and writes its Preferences value; Preferences writes the
// file. An opaque panel with a close button; the rows scroll in a low window.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>

#include <string>
#include <vector>

#include "core/observable.h"

namespace qel {

class NeonCard;

class SettingsScreen : public Gtk::Box {
public:
    // trayAvailable: whether a tray host shows the status icon (the
    // program's AppContext::trayHost); it outlives the screen.
    explicit SettingsScreen(Observable<bool>& trayAvailable);

    struct Row {
        Gtk::Box* box = nullptr;
        Gtk::Switch* toggle = nullptr;
        Observable<bool>* value = nullptr;
    };
    // For tests: the rows in order (tray, notifications, reconnect, start at
    // login, start minimised).
    const std::vector<Row>& rows() const { return rows_; }
    Gtk::Button& closeButton() { return *close_; }
    Gtk::ScrolledWindow& scroller() { return *scroll_; }

private:
    void addRow(Gtk::Box& list, const std::string& title, const std::string& detail, Observable<bool>& value);
    void updateAvailability();

    Observable<bool>& trayAvailable_;
    std::vector<Row> rows_;
    Gtk::Button* close_ = nullptr;
    Gtk::ScrolledWindow* scroll_ = nullptr;
    std::vector<Subscription> watching_;
};

}  // namespace qel
