/*
 * Builds the switch rows and keeps them in step with the preferences in both directions. addRow()
 * ties a switch to its value: a toggle runs onToggle, and a change made elsewhere comes back
 * through an observer that moves the switch. The password row differs: changePasswordRule() waits
 * for the rule writer and sets the preference only on success, then passwordRuleDone() updates the
 * row. updateAvailability() hides or dims the rows that depend on other values. Rows are found by
 * their position in rows_, so the order of the addRow() calls matters.
 */
#include "screens/settings_screen.h"

#include <gtkmm/scrolledwindow.h>

#include "core/preferences.h"
#include "engine/engine_config.h"
#include "engine/password_rule.h"
#include "ui/app_scaffold.h"
#include "ui/neon_card.h"
#include "ui/text_style.h"
#include "ui/theme.h"
#include "ui/title_bar.h"

namespace qel {

namespace {

// Positions in rows_, counted from 0 in the order of the addRow() calls. A new row placed before
// "Start minimised", for example, moves that one from 4 to 5, and the two constants after it have
// to move as well.
constexpr std::size_t kTrayRow = 0;
constexpr std::size_t kMinimizedRow = 4;
constexpr std::size_t kLocalNetworkRow = 6;
constexpr std::size_t kPasswordRow = 7;
const char* const kPasswordDetail = "Start the VPN in my local, active session without the administrator password.";

}  // namespace

SettingsScreen::SettingsScreen(Observable<bool>& trayAvailable, PasswordRuleWriter writeRule)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), trayAvailable_(trayAvailable), writeRule_(std::move(writeRule)) {
    // An empty writer is replaced here, so changePasswordRule() can call writeRule_ without
    // testing it.
    if (!writeRule_)
        writeRule_ = [](bool on) {
            const EngineConfig installed;
            return setPasswordRule(installed.pkexec, installed.helper, on);
        };
    // A panel of its own over the page: opaque, so that nothing behind it
    // shows through its text.
    set_border_width(24);
    get_style_context()->add_class("settings-panel");
    auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* title = makeLabel("SETTINGS", TextStyle{22, 700, Neon::white, 2});
    title->set_halign(Gtk::ALIGN_START);
    head->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
    close_ = TitleBar::iconButton("x", Neon::muted, "Close", [this] { closeModal(*this); });
    close_->get_accessible()->set_name("Close");
    close_->set_valign(Gtk::ALIGN_CENTER);
    head->pack_end(*close_, Gtk::PACK_SHRINK);
    pack_start(*head, Gtk::PACK_SHRINK);

    auto* card = Gtk::make_managed<NeonCard>(Neon::primary, Insets::all(20));
    auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 18);
    addRow(*list, "Keep running in the tray", "Closing the window while connected leaves the VPN on.",
           Preferences::keepInTray);
    addRow(*list, "Notifications", "Tell me when the VPN connects, drops or fails.", Preferences::notifications);
    addRow(*list, "Reconnect automatically", "Restore the VPN after a drop, a wake-up or a network change.",
           Preferences::reconnect);
    addRow(*list, "Start at login", "Open TAVRIO QEL when I sign in to the desktop.", Preferences::startAtLogin);
    addRow(*list, "Start minimised", "Start in the tray without showing the window.", Preferences::startMinimized);
    addRow(*list, "Block traffic outside the VPN",
           "From connecting until I disconnect, reconnects included, nothing leaves this computer outside the VPN. "
           "Applies from the next connect.",
           Preferences::blockOutsideVpn);
    addRow(*list, "Allow local network", "With the block: printers, shares and other devices here stay reachable.",
           Preferences::allowLocalNetwork);
    addRow(*list, "Connect without asking for my password", kPasswordDetail, Preferences::connectWithoutPassword,
           [this](bool on) { changePasswordRule(on); });
    card->setChild(list);
    // The rows scroll when the window is too low for all of them.
    scroll_ = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // The scroller asks for the full natural size of the rows, so they scroll only when the window
    // cannot give it.
    scroll_->set_propagate_natural_height(true);
    scroll_->set_propagate_natural_width(true);
    scroll_->add(*card);
    pack_start(*scroll_, Gtk::PACK_EXPAND_WIDGET);

    // The tray host and two of the preferences decide which rows are shown or usable; a change in
    // one of them recomputes all three dependent rows.
    watching_.push_back(trayAvailable_.observe([this](bool) { updateAvailability(); }));
    watching_.push_back(Preferences::startAtLogin.observe([this](bool) { updateAvailability(); }));
    watching_.push_back(Preferences::blockOutsideVpn.observe([this](bool) { updateAvailability(); }));
    // Has to run before the tray row gets no-show-all: show_all() skips such a widget together
    // with its children, and set_visible() would later show an empty box.
    show_all();
    // Its visibility is the tray host's alone, whoever shows the page.
    rows_[kTrayRow].box->set_no_show_all(true);
    updateAvailability();
}

void SettingsScreen::addRow(Gtk::Box& list, const std::string& title, const std::string& detail,
                            Observable<bool>& value, std::function<void(bool)> onToggle) {
    Row row;
    row.box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    auto* name = makeLabel(title, TextStyle{15, 600, Neon::white});
    auto* note = makeLabel(detail, TextStyle{12, 400, Neon::muted});
    name->set_halign(Gtk::ALIGN_START);
    note->set_halign(Gtk::ALIGN_START);
    note->set_line_wrap(true);
    texts->pack_start(*name, Gtk::PACK_SHRINK);
    texts->pack_start(*note, Gtk::PACK_SHRINK);
    row.box->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

    row.toggle = Gtk::make_managed<Gtk::Switch>();
    row.toggle->get_accessible()->set_name(title);
    row.toggle->set_valign(Gtk::ALIGN_CENTER);
    // Set before the handler is connected, so the starting position does not run onToggle.
    row.toggle->set_active(value());
    row.toggle->get_style_context()->add_class("settings-switch");
    row.box->pack_end(*row.toggle, Gtk::PACK_SHRINK);
    row.value = &value;
    row.note = note;

    // The callbacks capture the widget pointer, because row is a local that is copied into rows_.
    auto* toggle = row.toggle;
    // The default does not loop: the switch sets value, and the observer below finds the switch
    // already in that position and leaves it alone.
    if (!onToggle) onToggle = [&value](bool on) { value.set(on); };
    toggle->property_active().signal_changed().connect(
        [toggle, onToggle = std::move(onToggle)] { onToggle(toggle->get_active()); });
    watching_.push_back(value.observe([toggle](bool on) {
        if (toggle->get_active() != on) toggle->set_active(on);
    }));
    list.pack_start(*row.box, Gtk::PACK_SHRINK);
    rows_.push_back(row);
}

// The switch stays where the user put it, insensitive, while the prompt is
// open; the preference follows only what the helper did.
void SettingsScreen::changePasswordRule(bool on) {
    // The switch put back, or moved by the preference itself.
    if (on == Preferences::connectWithoutPassword()) return;
    rows_[kPasswordRow].toggle->set_sensitive(false);
    // The coroutine gets what it needs as parameters, which are copied into its frame. Captures
    // would belong to the lambda object, which is gone at the end of this statement while the
    // prompt may still be open.
    spawn([](SettingsScreen* self, LifetimeToken alive, PasswordRuleWriter write, bool on) -> Task<void> {
        auto failure = co_await write(on);
        // What the helper did stands, whether or not the page is still there.
        if (!failure) Preferences::connectWithoutPassword.set(on);
        // The page may have closed during the prompt, so self is touched only behind this test.
        if (alive) self->passwordRuleDone(on, failure);
    }(this, lifetime_.token(), writeRule_, on));
}

void SettingsScreen::passwordRuleDone(bool on, const std::optional<std::string>& failure) {
    auto& row = rows_[kPasswordRow];
    row.toggle->set_sensitive(true);
    // Success puts the normal detail back, which also clears the message of an earlier failure.
    row.note->set_text(failure ? *failure : kPasswordDetail);
    // Moving the switch back runs changePasswordRule() again. After a failed switch-on it is
    // called with false, finds the preference still off and returns, so no second prompt opens.
    if (failure) row.toggle->set_active(!on);
}

void SettingsScreen::updateAvailability() {
    rows_[kTrayRow].box->set_visible(trayAvailable_());
    // A row that means something only with the one above it.
    const auto follow = [this](std::size_t row, bool on) {
        // Only the row is disabled and dimmed; its preference keeps its value and shows again
        // unchanged once the row above is switched on.
        rows_[row].box->set_sensitive(on);
        rows_[row].box->set_opacity(on ? 1.0 : 0.45);
    };
    follow(kMinimizedRow, Preferences::startAtLogin());
    follow(kLocalNetworkRow, Preferences::blockOutsideVpn());
}

}  // namespace qel
