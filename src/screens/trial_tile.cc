/*
 * Builds a button that shows a flag or a spinner above a location's name. The constructor lays out
 * the widgets, settles the place and calls update(), the one method that assigns busy_ and onTap_
 * and carries them to the widgets, the accessible name and the CSS. A place found by lookup may
 * arrive later and changes only the flag's code, not the tile's state.
 */
#include "screens/trial_tile.h"

#include "core/future.h"
#include "geo/geo.h"
#include "screens/flag_badge.h"
#include "ui/neon_card.h"
#include "ui/neon_spinner.h"
#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

TrialTile::TrialTile(TrialLocation location)
    : Glib::ObjectBase("QelTrialTile"),
      location_(std::move(location)),
      content_(Gtk::ORIENTATION_VERTICAL, 6),
      top_(Gtk::ORIENTATION_HORIZONTAL) {
    get_style_context()->add_class("trial-tile");
    content_.set_valign(Gtk::ALIGN_CENTER);
    content_.set_halign(Gtk::ALIGN_FILL);

    top_.set_size_request(-1, 44);
    top_.set_halign(Gtk::ALIGN_CENTER);
    flag_ = Gtk::manage(new FlagBadge(std::nullopt, 52));
    flag_->set_valign(Gtk::ALIGN_CENTER);
    spinner_ = Gtk::manage(new NeonSpinner(24, 2.5, Neon::secondary));
    // Kept out of show_all(), which would otherwise reveal the spinner in an idle tile; update()
    // decides.
    spinner_->set_no_show_all(true);
    top_.pack_start(*flag_, Gtk::PACK_SHRINK);
    top_.pack_start(*spinner_, Gtk::PACK_SHRINK);
    content_.pack_start(top_, Gtk::PACK_SHRINK);

    setStyledText(name_, location_.name, TextStyle{.size = 14, .weight = 700});
    name_.set_justify(Gtk::JUSTIFY_CENTER);
    name_.set_line_wrap(true);
    gtk_label_set_line_wrap_mode(name_.gobj(), PANGO_WRAP_WORD_CHAR);
    name_.set_lines(2);
    name_.set_ellipsize(Pango::ELLIPSIZE_END);
    name_.set_max_width_chars(1);  // wraps at the tile's width, not at the text's
    content_.pack_start(name_, Gtk::PACK_SHRINK);

    setStyledText(settingUp_, "Setting up...", TextStyle{.size = 12, .color = Neon::muted});
    settingUp_.set_no_show_all(true);
    content_.pack_start(settingUp_, Gtk::PACK_SHRINK);
    add(content_);
    content_.show_all();

    if (location_.geo) {
        place_ = location_.geo;
    } else {
        auto lookup = share(Geo::lookup(location_.ip));
        // The answer can come after the tile is gone, so alive is tested before any member is
        // touched. A failed lookup leaves place_ empty and the flag without a code.
        lookup.then([this, alive = lifetime_.token(), lookup] {
            if (!alive || lookup.failed()) return;
            place_ = lookup.get();
            if (place_) flag_->setCode(place_->code);
        });
    }
    if (place_) flag_->setCode(place_->code);
    update(false, nullptr);
}

Color TrialTile::accent() const { return busy_ ? Neon::secondary : Neon::primary; }

void TrialTile::update(bool busy, std::function<void()> onTap) {
    busy_ = busy;
    onTap_ = std::move(onTap);
    flag_->set_visible(!busy_);
    spinner_->set_visible(busy_);
    settingUp_.set_visible(busy_);
    const std::string name = (busy_ ? "Setting up free trial in " : "Start free trial in ") + location_.name;
    get_accessible()->set_name(name);
    restyle();
}

void TrialTile::restyle() {
    const Color c = accent();
    // The CSS is built whole from the current state each time. The hover rule joins only when
    // there is an action, so a tile that ignores presses does not light up; substr(1) drops the
    // card rules' own leading selector character, since "&:hover" takes its place.
    std::string css = NeonCard::cardCss(c, Insets::symmetric(10, 10));
    css += " & { outline-color: " + c.withOpacity(0.7).css() +
           "; outline-offset: 3px; -gtk-outline-radius: 16px; background-image: none; min-height: 0; min-width: 0; }";
    // The card's own rules, lit up, under the pointer.
    if (onTap_) css += " &:hover" + NeonCard::cardCss(c, Insets::symmetric(10, 10), true).substr(1);
    setWidgetCss(*this, css);
}

void TrialTile::on_clicked() {
    if (!onTap_) return;
    auto tap = onTap_;  // the action may rebuild the picker
    tap();
}

}  // namespace qel
