#pragma once
// The grid of the trial picker's location tiles: as many columns as 160
// units of width give (held between 2 and 6), each tile 1.2 times as wide
// as it is high, 12 units apart in both directions, in the order added.

#include <gtkmm/container.h>

#include <vector>

namespace qel {

class TrialGrid : public Gtk::Container {
public:
    TrialGrid();
    ~TrialGrid() override;

    static constexpr int kGap = 12;
    // The number of columns for an available width.
    static int columnsFor(int width);
    // The columns of the last layout.
    int columns() const { return columns_; }
    const std::vector<Gtk::Widget*>& tiles() const { return tiles_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
    void on_add(Gtk::Widget* child) override;
    void on_remove(Gtk::Widget* child) override;
    GType child_type_vfunc() const override;

private:
    struct Layout {
        int columns = 2;
        int tileWidth = 0;
        int tileHeight = 0;  // of every tile: the tallest minimum, at least 1/1.2 of the width
        int rows = 0;
        int height() const { return rows > 0 ? rows * tileHeight + (rows - 1) * kGap : 0; }
    };
    Layout layoutFor(int width) const;

    std::vector<Gtk::Widget*> tiles_;
    int columns_ = 2;
};

}  // namespace qel
