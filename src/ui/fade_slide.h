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
    double opacity() const { return _opacity; }
    double offsetY() const { return _offsetY; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    Gtk::Widget* _child;
    double _opacity = 1;
    double _offsetY = 0;
};

}  // namespace qel
