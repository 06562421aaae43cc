/*
 * Stacks a caption over a text entry; with secret set the entry masks what is typed, while text()
 * still returns the real characters.
 */
#include "ui/neon_field.h"

#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

NeonField::NeonField(const std::string& label, bool secret) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6) {
    caption_.set_halign(Gtk::ALIGN_START);
    caption_.set_margin_start(4);
    setStyledText(caption_, label, TextStyle{.size = 12, .weight = 500, .color = Neon::muted, .letterSpacing = 0.4});
    entry_.get_style_context()->add_class("neon-field");
    if (secret) {
        entry_.set_visibility(false);
        entry_.set_invisible_char(U'\u2022');
    }
    // Enter in this field does not set off the window's default widget.
    entry_.set_activates_default(false);
    pack_start(caption_, Gtk::PACK_SHRINK);
    pack_start(entry_, Gtk::PACK_SHRINK);
    caption_.show();
    entry_.show();
}

}  // namespace qel
