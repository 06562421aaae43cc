#include "ui/neon_status_badge.h"

#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

NeonStatusBadge::NeonStatusBadge(bool connected, bool large)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), _connected(connected), _large(large) {
    get_style_context()->add_class("neon-status-badge");
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    set_spacing(large ? 8 : 6);
    _dot.set_valign(Gtk::ALIGN_CENTER);
    _label.set_valign(Gtk::ALIGN_CENTER);
    pack_start(_dot, Gtk::PACK_SHRINK);
    pack_start(_label, Gtk::PACK_SHRINK);
    _dot.show();
    _label.show();
    restyle();
}

std::string NeonStatusBadge::text() const { return shownText(_label); }

Color NeonStatusBadge::color() const { return _connected ? Neon::connected : Neon::notConnected; }

void NeonStatusBadge::setConnected(bool connected) {
    if (connected == _connected) return;
    _connected = connected;
    restyle();
}

void NeonStatusBadge::restyle() {
    const Color c = color();
    const int padH = _large ? 12 : 8, padV = _large ? 5 : 3, dot = _large ? 8 : 6;
    setWidgetCss(*this, "& { border-radius: 999px; background-color: " + c.withOpacity(0.08).css() +
                            "; border: 1.2px solid " + c.withOpacity(0.85).css() + "; box-shadow: 0 0 10px " +
                            c.withOpacity(0.45).css() + ", 0 0 22px " + c.withOpacity(0.2).css() +
                            "; padding: " + std::to_string(padV) + "px " + std::to_string(padH) + "px; }");
    setWidgetCss(_dot, "& { min-width: " + std::to_string(dot) + "px; min-height: " + std::to_string(dot) +
                           "px; border-radius: 999px; background-color: " + c.css() + "; box-shadow: 0 0 6px " +
                           c.css() + "; }");
    setStyledText(_label, _connected ? "CONNECTED" : "NOT CONNECTED",
                  TextStyle{.size = _large ? 12.0 : 9.0, .weight = 800, .color = c, .letterSpacing = 1.5});
    setTextGlow(_label, {Glow{c, 8}, Glow{c.withOpacity(0.6), 16}});
}

}  // namespace qel
