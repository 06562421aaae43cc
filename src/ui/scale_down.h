#pragma once
// Shows its child at the child's natural size when there is room, and scaled
// down as a whole (text, borders, glows) when its width is smaller: a value
// that would not fit shrinks instead of being cut. The child is for display
// only: clicks are not mapped into the scaled picture.

#include <gtkmm/box.h>

namespace qel {

class ScaleDown : public Gtk::Box {
public:
    // child: a managed widget. align: where the child sits when there is
    // room to spare (start, centre or end).
    explicit ScaleDown(Gtk::Widget* child, Gtk::Align align = Gtk::ALIGN_START);

    Gtk::Widget* child() const { return child_; }
    // The scale of the last allocation (1 when the child fits).
    double scale() const { return scale_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    Gtk::Widget* child_;
    Gtk::Align align_;
    double scale_ = 1;
    double offsetX_ = 0;
    double offsetY_ = 0;
};

}  // namespace qel
