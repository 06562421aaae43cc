/*
 * A round button that shows either a power icon or a spinner, both in one colour. Colour, size and
 * press handler all feed restyle(), which rebuilds the widget's whole CSS, while setSpinning()
 * only swaps the visible symbol. Without a handler a click does nothing.
 */
#include "ui/power_button.h"

#include <algorithm>

#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

// The spinner scales with the button but stays at least 12: a diameter of 46 gives 18, while 30
// would give 11 and is raised to 12.
PowerButton::PowerButton(int diameter, double ring, int iconSize)
    : diameter_(diameter),
      ring_(ring),
      color_(Neon::primary),
      icon_("power", iconSize, Neon::primary),
      spinner_(std::max(12, diameter * 18 / 46), 2, Neon::primary) {
    get_style_context()->add_class("neon-power");
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    icon_.setGlow(iconSize / 4.0, 0.7);
    // A box, not a stack: a stack has a window of its own that would cut the
    // symbol's glow at the symbol's edge.
    content_.pack_start(icon_, Gtk::PACK_SHRINK);
    content_.pack_start(spinner_, Gtk::PACK_SHRINK);
    // Which of the two shows is this button's choice, not show_all()'s.
    icon_.set_no_show_all(true);
    spinner_.set_no_show_all(true);
    content_.set_halign(Gtk::ALIGN_CENTER);
    content_.set_valign(Gtk::ALIGN_CENTER);
    add(content_);
    content_.show();
    icon_.show();
    restyle();
}

void PowerButton::setColor(Color color) {
    if (color == color_) return;
    color_ = color;
    restyle();
}

void PowerButton::setSpinning(bool spinning) {
    spinning_ = spinning;
    icon_.set_visible(!spinning);
    spinner_.set_visible(spinning);
}

// Restyles because the hover and pressed rules exist only while a handler is set.
void PowerButton::setOnPress(std::function<void()> onPress) {
    onPress_ = std::move(onPress);
    restyle();
}

void PowerButton::restyle() {
    icon_.setTint(color_);
    spinner_.setColor(color_);
    // The CSS minimum size excludes the border, so the ring is taken off on both sides: diameter
    // 46 with ring 2 asks for 42px.
    const std::string size = std::to_string(diameter_ - 2 * int(ring_)) + "px";
    char ring[16];
    std::snprintf(ring, sizeof ring, "%.1fpx", ring_);
    const double glow = diameter_ / 6.0;
    char glowPx[16];
    std::snprintf(glowPx, sizeof glowPx, "%.1fpx", glow);
    std::string css = "& { min-width: " + size + "; min-height: " + size + "; border-width: " + ring +
                      "; border-color: " + color_.css() +
                      "; background-color: " + Neon::surface.withOpacity(0.6).css() + "; box-shadow: 0 0 " + glowPx +
                      " " + color_.withOpacity(0.45).css() + ", inset 0 0 " + glowPx + " " +
                      color_.withOpacity(0.12).css() + "; }";
    if (onPress_) {
        css += " &:hover { background-color: " + color_.withOpacity(0.10).css() + "; }";
        css += " &:active { background-color: " + color_.withOpacity(0.18).css() + "; }";
    }
    setWidgetCss(*this, css);
}

void PowerButton::on_clicked() {
    if (!onPress_) return;
    // Destroying the button also destroys onPress_, so the running function must be a local copy,
    // and no member may be used after the call.
    auto press = onPress_;  // the action may rebuild the screen that holds this button
    press();
}

}  // namespace qel
