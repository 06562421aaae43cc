/*
 * Shows a connection state as a pill holding a dot and a text, all in one colour. The state picks
 * the colour and the words, while the size flag given at construction picks the padding, dot and
 * font size. restyle() rebuilds the whole look from these two, once at construction and again on
 * each change of state.
 */
#include "ui/neon_status_badge.h"

#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

NeonStatusBadge::NeonStatusBadge(bool connected, bool large)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), connected_(connected), large_(large) {
    get_style_context()->add_class("neon-status-badge");
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    set_spacing(large ? 8 : 6);
    dot_.set_valign(Gtk::ALIGN_CENTER);
    label_.set_valign(Gtk::ALIGN_CENTER);
    pack_start(dot_, Gtk::PACK_SHRINK);
    pack_start(label_, Gtk::PACK_SHRINK);
    dot_.show();
    label_.show();
    restyle();
}

std::string NeonStatusBadge::text() const { return shownText(label_); }

Color NeonStatusBadge::color() const { return connected_ ? Neon::connected : Neon::notConnected; }

void NeonStatusBadge::setConnected(bool connected) {
    // Repeating the current state costs nothing; only a change rebuilds the CSS and the text.
    if (connected == connected_) return;
    connected_ = connected;
    restyle();
}

void NeonStatusBadge::restyle() {
    const Color c = color();
    const int padH = large_ ? 12 : 8, padV = large_ ? 5 : 3, dot = large_ ? 8 : 6;
    // CSS shrinks a radius that is too large for its box, so 999px gives fully round ends at any
    // text width.
    setWidgetCss(*this, "& { border-radius: 999px; background-color: " + c.withOpacity(0.08).css() +
                            "; border: 1.2px solid " + c.withOpacity(0.85).css() + "; box-shadow: 0 0 10px " +
                            c.withOpacity(0.45).css() + ", 0 0 22px " + c.withOpacity(0.2).css() +
                            "; padding: " + std::to_string(padV) + "px " + std::to_string(padH) + "px; }");
    // The dot is given no content here, so the minimum sizes set its extent; equal sides with the
    // large radius make it a circle.
    setWidgetCss(dot_, "& { min-width: " + std::to_string(dot) + "px; min-height: " + std::to_string(dot) +
                           "px; border-radius: 999px; background-color: " + c.css() + "; box-shadow: 0 0 6px " +
                           c.css() + "; }");
    setStyledText(label_, connected_ ? "CONNECTED" : "NOT CONNECTED",
                  TextStyle{.size = large_ ? 12.0 : 9.0, .weight = 800, .color = c, .letterSpacing = 1.5});
    setTextGlow(label_, {Glow{c, 8}, Glow{c.withOpacity(0.6), 16}});
}

}  // namespace qel
