#pragma once
// The background behind every page: a radial gradient from deep violet near
// the top to almost black at the edges. The page is drawn over it.

#include <gtkmm/box.h>

namespace qel {

class NeonBackground : public Gtk::Box {
public:
    // page: a managed widget, or none to add one later with setPage. The
    // page is shown with show_all(): widgets that must start hidden use
    // set_no_show_all().
    explicit NeonBackground(Gtk::Widget* page = nullptr);

    void setPage(Gtk::Widget* page);
    Gtk::Widget* page() const { return page_; }

    // The gradient over a box of the given size: centre on the vertical
    // middle line at 15 % of the height, radius 1.1 times the shorter side.
    static void paint(cairo_t* cr, double width, double height);

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    // A page stack makes its frames focusable so that keys reach the shown
    // page; Tab goes on into the page's controls and stops on the frame only
    // when the page has none.
    bool on_focus(Gtk::DirectionType direction) override;

private:
    Gtk::Widget* page_ = nullptr;
};

}  // namespace qel
