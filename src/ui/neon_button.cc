#include "ui/neon_button.h"

#include "core/gobject_ptr.h"
#include "ui/text_style.h"

namespace qel {

std::string upperText(const std::string& text) {
    GCharPtr upper(g_utf8_strup(text.c_str(), -1));
    return upper.get();
}

NeonButton::NeonButton(const std::string& label, std::function<void()> onTap, Color color)
    : _color(color), _onTap(std::move(onTap)) {
    get_style_context()->add_class("neon-button");
    _label.set_justify(Gtk::JUSTIFY_CENTER);
    _label.set_line_wrap(false);
    add(_label);
    _label.show();
    setLabel(label);
}

void NeonButton::setLabel(const std::string& label) {
    _text = upperText(label);
    restyle();
}

std::string NeonButton::shownLabel() const { return shownText(_label); }

void NeonButton::setOnTap(std::function<void()> onTap) {
    _onTap = std::move(onTap);
    restyle();
}

void NeonButton::setColor(Color color) {
    _color = color;
    restyle();
}

void NeonButton::restyle() {
    const Color c = shownColor();
    set_sensitive(enabled());
    setStyledText(_label, _text, TextStyle{.size = 15, .weight = 700, .color = c, .letterSpacing = 1.4});
    std::string css = "& { border-color: " + c.css() + "; outline-color: " + c.withOpacity(0.6).css() + ";";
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
    if (!_onTap) return;
    auto tap = _onTap;  // the action may replace or destroy this button
    tap();
}

}  // namespace qel
