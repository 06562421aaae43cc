/*
 * Shows its child faded and shifted: set() stores both values and queues a redraw, and on_draw
 * applies them while the allocation stays untouched.
 */
#include "ui/fade_slide.h"

namespace qel {

FadeSlide::FadeSlide(Gtk::Widget* child) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), child_(child) {
    pack_start(*child, Gtk::PACK_EXPAND_WIDGET);
    child->show();
}

void FadeSlide::set(double opacity, double offsetY) {
    if (opacity == opacity_ && offsetY == offsetY_) return;
    opacity_ = opacity;
    offsetY_ = offsetY;
    queue_draw();
}

bool FadeSlide::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    if (opacity_ <= 0) return false;
    cr->save();
    cr->translate(0, offsetY_);
    if (opacity_ >= 1) {
        propagate_draw(*child_, cr);
    } else {
        // The group flattens the child first, so overlapping parts fade as one picture instead of
        // showing through each other.
        cr->push_group();
        propagate_draw(*child_, cr);
        cr->pop_group_to_source();
        cr->paint_with_alpha(opacity_);
    }
    cr->restore();
    return false;
}

}  // namespace qel
