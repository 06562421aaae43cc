/*
 * Builds a button whose looks follow from whether it has an action. Each setter stores its value
 * and calls restyle(), which derives the sensitivity, text style and CSS afresh from the stored
 * state, so the setters can be called in any order.
 */
#include "ui/neon_button.h"

#include "core/gobject_ptr.h"
#include "core/text.h"
#include "ui/text_style.h"

namespace qel {

NeonButton::NeonButton(const std::string& label, std::function<void()> onTap, Color color)
    : color_(color), onTap_(std::move(onTap)) {
    get_style_context()->add_class("neon-button");
    label_.set_justify(Gtk::JUSTIFY_CENTER);
    label_.set_line_wrap(false);
    add(label_);
    label_.show();
    setLabel(label);
}

void NeonButton::setLabel(const std::string& label) {
    text_ = upperText(label);
    restyle();
}

std::string NeonButton::shownLabel() const { return shownText(label_); }

void NeonButton::setOnTap(std::function<void()> onTap) {
    onTap_ = std::move(onTap);
    restyle();
}

void NeonButton::setColor(Color color) {
    color_ = color;
    restyle();
}

void NeonButton::restyle() {
    const Color c = shownColor();
    // An insensitive button gets no clicks from GTK, so on_clicked's own check is a second guard.
    set_sensitive(enabled());
    setStyledText(label_, text_, TextStyle{.size = 15, .weight = 700, .color = c, .letterSpacing = 1.4});
    std::string css = "& { border-color: " + c.css() + "; outline-color: " + c.withOpacity(0.6).css() + ";";
    // Both branches must close the "&" rule opened above; only an enabled button gets the hover
    // and active rules.
    if (enabled()) {
        css += " box-shadow: 0 0 12px " + c.withOpacity(0.5).css() + ", 0 0 22px " +
               Neon::secondary.withOpacity(0.35).css() + "; }";
        css += " &:hover { background-color: " + c.withOpacity(0.08).css() + "; }";
        css += " &:active { background-color: " + c.withOpacity(0.16).css() + "; }";
    } else {
        css += " box-shadow: none; }";
    }
    setWidgetCss(*this, css);
}

void NeonButton::on_clicked() {
    if (!onTap_) return;
    auto tap = onTap_;  // the action may replace or destroy this button
    tap();
}

}  // namespace qel
