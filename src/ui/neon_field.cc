#include "ui/neon_field.h"

#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

NeonField::NeonField(const std::string& label, bool secret) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6) {
    _caption.set_halign(Gtk::ALIGN_START);
    _caption.set_margin_start(4);
    setStyledText(_caption, label, TextStyle{.size = 12, .weight = 500, .color = Neon::muted, .letterSpacing = 0.4});
    _entry.get_style_context()->add_class("neon-field");
    if (secret) {
        _entry.set_visibility(false);
        _entry.set_invisible_char(U'\u2022');
    }
    _entry.set_activates_default(false);
    pack_start(_caption, Gtk::PACK_SHRINK);
    pack_start(_entry, Gtk::PACK_SHRINK);
    _caption.show();
    _entry.show();
}

}  // namespace qel
