#include "ui/fade_slide.h"

namespace qel {

FadeSlide::FadeSlide(Gtk::Widget* child) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _child(child) {
    pack_start(*child, Gtk::PACK_EXPAND_WIDGET);
    child->show();
}

void FadeSlide::set(double opacity, double offsetY) {
    if (opacity == _opacity && offsetY == _offsetY) return;
    _opacity = opacity;
    _offsetY = offsetY;
    queue_draw();
}

bool FadeSlide::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    if (_opacity <= 0) return false;
    cr->save();
    cr->translate(0, _offsetY);
    if (_opacity >= 1) {
        propagate_draw(*_child, cr);
    } else {
        cr->push_group();
        propagate_draw(*_child, cr);
        cr->pop_group_to_source();
        cr->paint_with_alpha(_opacity);
    }
    cr->restore();
    return false;
}

}  // namespace qel
