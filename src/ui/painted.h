#pragma once
// The base of every widget that the neon look paints itself with cairo (logo,
// flag badge, graph, icons, tick picture). It has no window of its own, asks
// for a fixed size, and may paint glows a little outside its allocation: the
// "bleed" widens the area GTK lets it draw on, so that glows are not cut at
// the widget's edge.
//
// A subclass names its own GType in its constructor, as gtkmm wants for
// custom widgets:  Badge() : Glib::ObjectBase("QelBadge"), Painted(40, 29) {}

#include <gtkmm/widget.h>

namespace qel {

class Painted : public Gtk::Widget {
public:
    // The size the widget asks for: at least minWidth wide, naturally width.
    void setPaintSize(int width, int height, int minWidth = -1);
    // How far around its allocation the widget may paint.
    void setBleed(int pixels);
    int bleed() const { return bleed_; }

protected:
    Painted(int width, int height);

    // Paints the widget; (0, 0) is the top-left corner of its allocation.
    virtual void paint(cairo_t* cr, double width, double height) = 0;

    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    int width_;
    int height_;
    int minWidth_;
    int bleed_ = 0;
};

}  // namespace qel
