#include "ui/scale_down.h"

#include <algorithm>

namespace qel {

namespace {
// Room around the allocation for the glows of a scaled child.
constexpr int kBleed = 32;
}  // namespace

ScaleDown::ScaleDown(Gtk::Widget* child, Gtk::Align align) : child_(child), align_(align) {
    pack_start(*child, Gtk::PACK_SHRINK);
    child->show();
}

Gtk::SizeRequestMode ScaleDown::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void ScaleDown::get_preferred_width_vfunc(int& minimum, int& natural) const {
    int childMin = 0, childNat = 0;
    child_->get_preferred_width(childMin, childNat);
    minimum = 1;
    natural = childNat;
}

void ScaleDown::get_preferred_height_vfunc(int& minimum, int& natural) const {
    int childMin = 0, childNat = 0;
    child_->get_preferred_height(childMin, childNat);
    minimum = natural = childNat;
}

void ScaleDown::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
    int childMinW = 0, childNatW = 0, childMinH = 0, childNatH = 0;
    child_->get_preferred_width(childMinW, childNatW);
    child_->get_preferred_height(childMinH, childNatH);
    const double scale = childNatW > width && childNatW > 0 ? double(width) / childNatW : 1.0;
    minimum = natural = std::max(1, int(childNatH * scale + 0.999));
}

void ScaleDown::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

void ScaleDown::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    int childMinW = 0, childNatW = 0, childMinH = 0, childNatH = 0;
    child_->get_preferred_width(childMinW, childNatW);
    child_->get_preferred_height(childMinH, childNatH);
    const int width = allocation.get_width(), height = allocation.get_height();
    scale_ = childNatW > width && childNatW > 0 ? double(width) / childNatW : 1.0;
    const double shownW = childNatW * scale_, shownH = childNatH * scale_;
    const double spare = std::max(0.0, width - shownW);
    offsetX_ = align_ == Gtk::ALIGN_CENTER ? spare / 2 : align_ == Gtk::ALIGN_END ? spare : 0;
    offsetY_ = std::max(0.0, (height - shownH) / 2);
    // The child keeps its natural size, placed where it is drawn: then its
    // own redraws (a new text or colour) invalidate the pixels it covers.
    // Drawing scales it down from there.
    Gtk::Allocation childAllocation(allocation.get_x() + int(offsetX_), allocation.get_y() + int(offsetY_),
                                    std::max(1, childNatW), std::max(1, childNatH));
    child_->size_allocate(childAllocation);
    GdkRectangle clip{allocation.get_x() - kBleed, allocation.get_y() - kBleed, width + 2 * kBleed,
                      height + 2 * kBleed};
    gtk_widget_set_clip(GTK_WIDGET(gobj()), &clip);
    // A child of another size moves the drawing: all of it is drawn anew.
    queue_draw();
}

bool ScaleDown::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    cr->save();
    cr->translate(offsetX_, offsetY_);
    cr->scale(scale_, scale_);
    // propagate_draw moves to the child's allocation, which is already offset.
    cr->translate(-int(offsetX_), -int(offsetY_));
    propagate_draw(*child_, cr);
    cr->restore();
    return false;
}

}  // namespace qel
