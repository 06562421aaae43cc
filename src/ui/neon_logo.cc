/*
 * Lays out the word mark once and paints its letter outlines as one glowing shape. The constructor
 * measures the layout to fix the paint size, and paint() centres the same layout in the room it is
 * given.
 */
#include "ui/neon_logo.h"

#include <cmath>

#include "ui/paint.h"
#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

NeonLogo::NeonLogo(double size) : Glib::ObjectBase("QelNeonLogo"), Painted(1, 1), size_(size) {
    layout_ = adopt(gtk_widget_create_pango_layout(GTK_WIDGET(gobj()), word));
    auto attrs = textAttributes(TextStyle{.size = size, .weight = 900, .letterSpacing = size / 6});
    pango_layout_set_attributes(layout_.get(), attrs.get());
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout_.get(), nullptr, &logical);
    setPaintSize(logical.width, logical.height);
    // 24 is the largest value in paint()'s BrandGlow; change both together, or the bleed no longer
    // matches the glow.
    setBleed(int(std::ceil(sigmaForBlur(24) * 3)) + 2);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
}

void NeonLogo::paint(cairo_t* cr, double width, double height) {
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout_.get(), nullptr, &logical);
    // Taking off logical.x and logical.y makes the logical box, not the layout's origin, the
    // centred part.
    const double x = (width - logical.width) / 2 - logical.x, y = (height - logical.height) / 2 - logical.y;
    const Rect box{x + logical.x, y + logical.y, double(logical.width), double(logical.height)};
    paintBrandShape(cr, box, BrandGlow{0.8, 12, 0.6, 24}, [&](cairo_t* c) {
        cairo_move_to(c, x, y);
        pango_cairo_layout_path(c, layout_.get());
    });
}

}  // namespace qel
