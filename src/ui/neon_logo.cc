#include "ui/neon_logo.h"

#include <cmath>

#include "ui/paint.h"
#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

NeonLogo::NeonLogo(double size) : Glib::ObjectBase("QelNeonLogo"), Painted(1, 1), _size(size) {
    _layout = adopt(gtk_widget_create_pango_layout(GTK_WIDGET(gobj()), word));
    auto attrs = textAttributes(TextStyle{.size = size, .weight = 900, .letterSpacing = size / 6});
    pango_layout_set_attributes(_layout.get(), attrs.get());
    PangoRectangle logical;
    pango_layout_get_pixel_extents(_layout.get(), nullptr, &logical);
    setPaintSize(logical.width, logical.height);
    setBleed(int(std::ceil(sigmaForBlur(24) * 3)) + 2);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
}

void NeonLogo::paint(cairo_t* cr, double width, double height) {
    PangoRectangle logical;
    pango_layout_get_pixel_extents(_layout.get(), nullptr, &logical);
    const double x = (width - logical.width) / 2 - logical.x, y = (height - logical.height) / 2 - logical.y;
    const Rect box{x + logical.x, y + logical.y, double(logical.width), double(logical.height)};
    auto shape = [&](cairo_t* c) {
        cairo_move_to(c, x, y);
        pango_cairo_layout_path(c, _layout.get());
        cairo_fill(c);
    };
    paintBlurred(cr, sigmaForBlur(12), Neon::primary.withOpacity(0.8), box, shape);
    paintBlurred(cr, sigmaForBlur(24), Neon::secondary.withOpacity(0.6), box, shape);

    CairoPatternPtr gradient(cairo_pattern_create_linear(box.x, 0, box.x + box.w, 0));
    Neon::addGradientStops(gradient.get());
    cairo_move_to(cr, x, y);
    pango_cairo_layout_path(cr, _layout.get());
    cairo_set_source(cr, gradient.get());
    cairo_fill(cr);
}

}  // namespace qel
