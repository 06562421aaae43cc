#pragma once
// The user's preferences as switches on one neon card: keep running in the
// tray (only while a tray host is there to show the icon), notifications,
// reconnect automatically, start at login and, under it, start minimised,
// block traffic outside the VPN and, under it, allow the local network, and
// connect without asking for my password. Each switch reads and writes its
// Preferences value; Preferences writes the file. The password switch
// changes its value only once the administrator helper has written or
// removed the user's polkit rule, and goes back when that failed (the
// prompt dismissed, the password refused), saying why under it. An opaque
// panel with a close button; the rows scroll in a low window.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/lifetime.h"
#include "core/observable.h"
#include "core/task.h"

namespace qel {

class NeonCard;

class SettingsScreen : public Gtk::Box {
public:
    // Writes (true) or removes the password rule; nullopt when done, else
    // what went wrong.
    using PasswordRuleWriter = std::function<Task<std::optional<std::string>>(bool on)>;

    // trayAvailable: whether a tray host shows the status icon (the
    // program's AppContext::trayHost); it outlives the screen. writeRule:
    // the installed helper through pkexec unless given.
    explicit SettingsScreen(Observable<bool>& trayAvailable, PasswordRuleWriter writeRule = {});

    struct Row {
        Gtk::Box* box = nullptr;
        Gtk::Switch* toggle = nullptr;
        Observable<bool>* value = nullptr;
        Gtk::Label* note = nullptr;
    };
    // For tests: the rows in order (tray, notifications, reconnect, start at
    // login, start minimised, block outside the VPN, allow local network,
    // connect without password).
    const std::vector<Row>& rows() const { return rows_; }
    Gtk::Button& closeButton() { return *close_; }
    Gtk::ScrolledWindow& scroller() { return *scroll_; }

private:
    // onToggle: what a change of the switch does; by default it sets value.
    void addRow(Gtk::Box& list, const std::string& title, const std::string& detail, Observable<bool>& value,
                std::function<void(bool)> onToggle = {});
    void updateAvailability();
    void changePasswordRule(bool on);
    void passwordRuleDone(bool on, const std::optional<std::string>& failure);

    Observable<bool>& trayAvailable_;
    std::vector<Row> rows_;
    Gtk::Button* close_ = nullptr;
    Gtk::ScrolledWindow* scroll_ = nullptr;
    std::vector<Subscription> watching_;
    PasswordRuleWriter writeRule_;
    Lifetime lifetime_;
};

}  // namespace qel
