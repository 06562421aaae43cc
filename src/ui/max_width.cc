/*
 * Hands its allocation on to one visible child, narrowed to the limit when it is wider.
 */
#include "ui/max_width.h"

namespace qel {

MaxWidth::MaxWidth(int maxWidth) : maxWidth_(maxWidth) {
    set_has_window(false);
    set_hexpand(true);
    set_vexpand(true);
}

void MaxWidth::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    auto* child = get_child();
    if (!child || !child->get_visible()) return;
    Gtk::Allocation inner = allocation;
    if (inner.get_width() > maxWidth_) {
        // With a limit of 600, an allocation 1000 wide at x 0 puts the child at x 200.
        inner.set_x(allocation.get_x() + (allocation.get_width() - maxWidth_) / 2);
        inner.set_width(maxWidth_);
    }
    child->size_allocate(inner);
}

}  // namespace qel
