#pragma once
// The base of every widget that the neon look paints itself with cairo (logo,
// flag badge, graph, icons, tick picture). It has no window of its own, asks
// for a fixed size, and may paint glows a little outside its allocation: the
// "bleed" widens the area GTK lets it draw on, so that glows are not cut at
// the widget's edge.
//
// A subclass names its own GType in its constructor, as gtkmm wants for
// custom widgets:  Badge() : Glib::ObjectBase("QelBadge"), Painted(40, 29) {}
//
// Header-only so that the widgets of src/geo can use it without linking the
// screens library.

#include <gtkmm/widget.h>

#include <algorithm>

namespace qel {

class Painted : public Gtk::Widget {
public:
    // The size the widget asks for: at least minWidth wide, naturally width.
    void setPaintSize(int width, int height, int minWidth = -1) {
        if (minWidth < 0) minWidth = width;
        if (width == _width && height == _height && minWidth == _minWidth) return;
        _width = width;
        _height = height;
        _minWidth = minWidth;
        queue_resize();
    }
    // How far around its allocation the widget may paint.
    void setBleed(int pixels) {
        _bleed = std::max(0, pixels);
        queue_resize();
    }
    int bleed() const { return _bleed; }

protected:
    Painted(int width, int height) : _width(width), _height(height), _minWidth(width) { set_has_window(false); }

    // Paints the widget; (0, 0) is the top-left corner of its allocation.
    virtual void paint(cairo_t* cr, double width, double height) = 0;

    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
    void get_preferred_width_vfunc(int& minimum, int& natural) const override {
        minimum = _minWidth;
        natural = _width;
    }
    void get_preferred_height_vfunc(int& minimum, int& natural) const override { minimum = natural = _height; }
    void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
        get_preferred_width_vfunc(minimum, natural);
    }
    void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override {
        get_preferred_height_vfunc(minimum, natural);
    }
    void on_size_allocate(Gtk::Allocation& allocation) override {
        set_allocation(allocation);
        GdkRectangle clip{allocation.get_x() - _bleed, allocation.get_y() - _bleed, allocation.get_width() + 2 * _bleed,
                          allocation.get_height() + 2 * _bleed};
        gtk_widget_set_clip(gobj(), &clip);
    }
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        paint(cr->cobj(), get_allocated_width(), get_allocated_height());
        return false;
    }

private:
    int _width;
    int _height;
    int _minWidth;
    int _bleed = 0;
};

}  // namespace qel
