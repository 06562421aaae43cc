/*
 * Fades and scales a dialog in over a black scrim and turns clicks beside it into a close request.
 * The first mapping starts the animation, and on_draw uses its eased progress for the scrim, the
 * scale and the content's opacity alike. Closing itself is left to the AppScaffold, which is
 * handed the content widget.
 */
#include "ui/modal_layer.h"

#include "ui/app_scaffold.h"
#include "ui/paint.h"

namespace qel {

ModalLayer::ModalLayer(Gtk::Widget* content, ModalOptions options)
    : content_(content), options_(options), appear_(*this, kTransitionMs) {
    set_visible_window(false);
    set_above_child(false);
    add_events(Gdk::BUTTON_PRESS_MASK);
    get_style_context()->add_class("neon-modal");
    // Fill is GTK's default alignment, so it is taken as "not chosen": content that sets fill on
    // purpose is centred as well.
    if (content->get_halign() == Gtk::ALIGN_FILL) content->set_halign(Gtk::ALIGN_CENTER);
    if (content->get_valign() == Gtk::ALIGN_FILL) content->set_valign(Gtk::ALIGN_CENTER);
    // Room between a dialog and the window's edges.
    for (auto [get, set] : {std::pair{&Gtk::Widget::get_margin_start, &Gtk::Widget::set_margin_start},
                            std::pair{&Gtk::Widget::get_margin_end, &Gtk::Widget::set_margin_end},
                            std::pair{&Gtk::Widget::get_margin_top, &Gtk::Widget::set_margin_top},
                            std::pair{&Gtk::Widget::get_margin_bottom, &Gtk::Widget::set_margin_bottom}})
        if ((content->*get)() == 0) (content->*set)(24);
    add(*content);
    content->show_all();
}

double ModalLayer::appearance() const { return easeOut(appear_.value()); }

void ModalLayer::on_map() {
    Gtk::EventBox::on_map();
    // A layer that is unmapped and mapped again neither replays the fade nor moves the focus back
    // to the first control.
    if (started_) return;
    started_ = true;
    appear_.start();
    content_->child_focus(Gtk::DIR_TAB_FORWARD);
}

bool ModalLayer::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double p = started_ ? appearance() : 0.0;
    cairo_t* c = cr->cobj();
    cairo_set_source_rgba(c, 0, 0, 0, options_.scrimOpacity * p);
    cairo_paint(c);
    if (p <= 0) return false;
    // Without a visible window of its own, this box shares the coordinates of its content's
    // allocation; subtracting its origin gives positions within cr.
    Gtk::Allocation own = get_allocation(), box = content_->get_allocation();
    const double cx = box.get_x() - own.get_x() + box.get_width() / 2.0;
    const double cy = box.get_y() - own.get_y() + box.get_height() / 2.0;
    // Halfway, at p 0.5, the scale is 0.97. The translations around it keep the content's centre
    // in place.
    const double scale = 0.94 + 0.06 * p;
    cairo_save(c);
    cairo_translate(c, cx, cy);
    cairo_scale(c, scale, scale);
    cairo_translate(c, -cx, -cy);
    cairo_push_group(c);
    propagate_draw(*content_, cr);
    cairo_pop_group_to_source(c);
    cairo_paint_with_alpha(c, p);
    cairo_restore(c);
    return false;
}

bool ModalLayer::on_button_press_event(GdkEventButton* event) {
    // Clicks that no widget of the content took land here.
    if (event->button != 1 || !options_.dismissible) return true;
    Gtk::Allocation own = get_allocation(), box = content_->get_allocation();
    const double x = event->x + own.get_x(), y = event->y + own.get_y();
    const bool outside =
        x < box.get_x() || y < box.get_y() || x >= box.get_x() + box.get_width() || y >= box.get_y() + box.get_height();
    if (outside)
        if (auto* scaffold = AppScaffold::of(*this)) scaffold->closeModal(*content_);
    // Handled even when the layer stays open, so the click goes no further up the widget tree.
    return true;
}

}  // namespace qel
