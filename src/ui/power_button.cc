#include "ui/power_button.h"

#include <algorithm>

#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

PowerButton::PowerButton(int diameter, double ring, int iconSize)
    : _diameter(diameter),
      _ring(ring),
      _color(Neon::primary),
      _icon("power", iconSize, Neon::primary),
      _spinner(std::max(12, diameter * 18 / 46), 2, Neon::primary) {
    get_style_context()->add_class("neon-power");
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    _icon.setGlow(iconSize / 4.0, 0.7);
    // A box, not a stack: a stack has a window of its own that would cut the
    // symbol's glow at the symbol's edge.
    _content.pack_start(_icon, Gtk::PACK_SHRINK);
    _content.pack_start(_spinner, Gtk::PACK_SHRINK);
    // Which of the two shows is this button's choice, not show_all()'s.
    _icon.set_no_show_all(true);
    _spinner.set_no_show_all(true);
    _content.set_halign(Gtk::ALIGN_CENTER);
    _content.set_valign(Gtk::ALIGN_CENTER);
    add(_content);
    _content.show();
    _icon.show();
    restyle();
}

void PowerButton::setColor(Color color) {
    if (color == _color) return;
    _color = color;
    restyle();
}

void PowerButton::setSpinning(bool spinning) {
    _spinning = spinning;
    _icon.set_visible(!spinning);
    _spinner.set_visible(spinning);
}

void PowerButton::setOnPress(std::function<void()> onPress) {
    _onPress = std::move(onPress);
    restyle();
}

void PowerButton::restyle() {
    _icon.setTint(_color);
    _spinner.setColor(_color);
    const std::string size = std::to_string(_diameter - 2 * int(_ring)) + "px";
    char ring[16];
    std::snprintf(ring, sizeof ring, "%.1fpx", _ring);
    const double glow = _diameter / 6.0;
    char glowPx[16];
    std::snprintf(glowPx, sizeof glowPx, "%.1fpx", glow);
    std::string css = "& { min-width: " + size + "; min-height: " + size + "; border-width: " + ring +
                      "; border-color: " + _color.css() +
                      "; background-color: " + Neon::surface.withOpacity(0.6).css() + "; box-shadow: 0 0 " + glowPx +
                      " " + _color.withOpacity(0.45).css() + ", inset 0 0 " + glowPx + " " +
                      _color.withOpacity(0.12).css() + "; }";
    if (_onPress) {
        css += " &:hover { background-color: " + _color.withOpacity(0.10).css() + "; }";
        css += " &:active { background-color: " + _color.withOpacity(0.18).css() + "; }";
    }
    setWidgetCss(*this, css);
}

void PowerButton::on_clicked() {
    if (!_onPress) return;
    auto press = _onPress;  // the action may rebuild the screen that holds this button
    press();
}

}  // namespace qel
