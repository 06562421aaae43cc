#include "ui/neon_background.h"

#include <algorithm>

#include "ui/paint.h"
#include "ui/theme.h"

namespace qel {

NeonBackground::NeonBackground(Gtk::Widget* page) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    get_style_context()->add_class("neon-background");
    if (page) setPage(page);
}

void NeonBackground::setPage(Gtk::Widget* page) {
    if (page_) delete page_;
    page_ = page;
    if (!page) return;
    page->set_hexpand(true);
    page->set_vexpand(true);
    pack_start(*page, Gtk::PACK_EXPAND_WIDGET);
    page->show_all();
}

void NeonBackground::paint(cairo_t* cr, double width, double height) {
    const double cx = width / 2, cy = height * 0.15;
    const double radius = 1.1 * std::min(width, height);
    if (radius <= 0) return;
    CairoPatternPtr gradient(cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius));
    Neon::backgroundInner.addStop(gradient.get(), 0.0);
    Neon::backgroundMiddle.addStop(gradient.get(), 0.4);
    Neon::backgroundOuter.addStop(gradient.get(), 0.85);
    cairo_pattern_set_extend(gradient.get(), CAIRO_EXTEND_PAD);
    cairo_set_source(cr, gradient.get());
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
}

bool NeonBackground::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    paint(cr->cobj(), get_allocated_width(), get_allocated_height());
    return Gtk::Box::on_draw(cr);
}

bool NeonBackground::on_focus(Gtk::DirectionType direction) {
    if (!get_can_focus()) return Gtk::Box::on_focus(direction);
    // The frame is given the focus so that keys reach the page, but it is no
    // Tab stop: past the page's last control Tab goes round to the first.
    const bool entering = !has_focus() && !get_focus_child();
    if (page_ && page_->child_focus(direction)) return true;
    if (!entering) return false;
    // A page without any control: the frame holds the focus, or keys would
    // reach no page at all.
    grab_focus();
    return true;
}

}  // namespace qel
