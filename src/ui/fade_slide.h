#pragma once
// Draws its child with an opacity and a vertical offset (for entrance
// animations). Layout and input are those of the child in its place.

#include <gtkmm/box.h>

namespace qel {

class FadeSlide : public Gtk::Box {
public:
    // child: a managed widget.
    explicit FadeSlide(Gtk::Widget* child);

    // opacity 0..1; offset in pixels, positive downwards.
    void set(double opacity, double offsetY);
    double opacity() const { return opacity_; }
    double offsetY() const { return offsetY_; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    Gtk::Widget* child_;
    double opacity_ = 1;
    double offsetY_ = 0;
};

}  // namespace qel
