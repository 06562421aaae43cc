/*
 * Answers GTK's size requests from stored numbers, whatever space is offered, and passes drawing
 * on to the subclass's paint() with the size actually allocated. The bleed takes no part in the
 * layout; it only enlarges the clip set at allocation.
 */
#include "ui/painted.h"

#include <algorithm>

namespace qel {

Painted::Painted(int width, int height) : width_(width), height_(height), minWidth_(width) { set_has_window(false); }

void Painted::setPaintSize(int width, int height, int minWidth) {
    // Leaving minWidth out makes the widget unshrinkable again, even if an earlier call allowed
    // less.
    if (minWidth < 0) minWidth = width;
    if (width == width_ && height == height_ && minWidth == minWidth_) return;
    width_ = width;
    height_ = height;
    minWidth_ = minWidth;
    queue_resize();
}

void Painted::setBleed(int pixels) {
    bleed_ = std::max(0, pixels);
    // The clip is computed in on_size_allocate, so a new bleed needs a new allocation to take
    // effect.
    queue_resize();
}

Gtk::SizeRequestMode Painted::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }

void Painted::get_preferred_width_vfunc(int& minimum, int& natural) const {
    minimum = minWidth_;
    natural = width_;
}

void Painted::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = height_; }

void Painted::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

void Painted::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
    get_preferred_height_vfunc(minimum, natural);
}

void Painted::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    // A 40 x 29 allocation at (10, 10) with bleed 8 gets a 56 x 45 clip at (2, 2).
    GdkRectangle clip{allocation.get_x() - bleed_, allocation.get_y() - bleed_, allocation.get_width() + 2 * bleed_,
                      allocation.get_height() + 2 * bleed_};
    gtk_widget_set_clip(gobj(), &clip);
}

bool Painted::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    paint(cr->cobj(), get_allocated_width(), get_allocated_height());
    return false;
}

}  // namespace qel
