/*
 * Lays out the visible tiles row by row in cells of equal size. layoutFor() derives columns, cell
 * size and rows from a width; the height request and the allocation both use it, so the space
 * asked for and the space filled agree. Tiles stay in tiles_ in the order added, and hidden ones
 * take no cell.
 */
#include "screens/trial_grid.h"

#include <algorithm>

namespace qel {

namespace {
// The narrowest a tile gets: two columns side by side still fit.
constexpr int kMinTileWidth = 120;
}  // namespace

TrialGrid::TrialGrid() : Glib::ObjectBase("QelTrialGrid") {
    // Without a window of its own the grid places tiles in its parent window's coordinates, hence
    // the allocation's x and y added in on_size_allocate().
    set_has_window(false);
    set_redraw_on_allocate(false);
}

TrialGrid::~TrialGrid() {
    // Children still here when the grid goes first go with it.
    while (!tiles_.empty()) {
        // Taken off the list first, because unparent() may destroy the tile.
        auto* tile = tiles_.back();
        tiles_.pop_back();
        tile->unparent();
    }
}

// Whole-number division: 500 gives 3, 200 gives 1 and is raised to 2, 1200 gives 7 and is cut to
// 6.
int TrialGrid::columnsFor(int width) { return std::clamp(width / 160, 2, 6); }

// For a width of 492 and five tiles: 3 columns, (492 - 24) / 3 = 156 wide, 130 high, 2 rows, 272
// in total. One tile that needs more height raises all.
TrialGrid::Layout TrialGrid::layoutFor(int width) const {
    Layout l;
    l.columns = columnsFor(width);
    // Very small widths would make this negative, so it is held at 1.
    l.tileWidth = std::max(1, (width - (l.columns - 1) * kGap) / l.columns);
    l.tileHeight = int(l.tileWidth / 1.2);
    for (auto* tile : tiles_) {
        if (!tile->get_visible()) continue;
        int minimum = 0, natural = 0;
        tile->get_preferred_height_for_width(l.tileWidth, minimum, natural);
        l.tileHeight = std::max(l.tileHeight, minimum);
    }
    const int count = int(std::count_if(tiles_.begin(), tiles_.end(), [](auto* t) { return t->get_visible(); }));
    l.rows = (count + l.columns - 1) / l.columns;
    return l;
}

Gtk::SizeRequestMode TrialGrid::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void TrialGrid::get_preferred_width_vfunc(int& minimum, int& natural) const {
    // The width is the page's to give: no wider than the least.
    minimum = natural = 2 * kMinTileWidth + kGap;
}

void TrialGrid::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
    minimum = natural = layoutFor(width).height();
}

// Asked without a width, it answers for the narrowest one, 252.
void TrialGrid::get_preferred_height_vfunc(int& minimum, int& natural) const {
    int minWidth = 0, naturalWidth = 0;
    get_preferred_width_vfunc(minWidth, naturalWidth);
    get_preferred_height_for_width_vfunc(minWidth, minimum, natural);
}

void TrialGrid::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

void TrialGrid::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    const Layout l = layoutFor(allocation.get_width());
    columns_ = l.columns;
    // The tiles' glows reach past them; the grid may draw as far as they do.
    GdkRectangle clip = *allocation.gobj();
    int index = 0;
    for (auto* tile : tiles_) {
        if (!tile->get_visible()) continue;
        const int row = index / l.columns, column = index % l.columns;
        Gtk::Allocation place(allocation.get_x() + column * (l.tileWidth + kGap),
                              allocation.get_y() + row * (l.tileHeight + kGap), l.tileWidth, l.tileHeight);
        tile->size_allocate(place);
        GdkRectangle tileClip;
        gtk_widget_get_clip(tile->gobj(), &tileClip);
        // A tile's clip is known only after its size_allocate().
        gdk_rectangle_union(&clip, &tileClip, &clip);
        ++index;
    }
    gtk_widget_set_clip(GTK_WIDGET(gobj()), &clip);
}

void TrialGrid::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
    // The callback may remove the tile it is given.
    const auto tiles = tiles_;
    for (auto* tile : tiles) callback(tile->gobj(), data);
}

void TrialGrid::on_add(Gtk::Widget* child) {
    tiles_.push_back(child);
    child->set_parent(*this);
    queue_resize();
}

void TrialGrid::on_remove(Gtk::Widget* child) {
    auto it = std::find(tiles_.begin(), tiles_.end(), child);
    if (it == tiles_.end()) return;
    tiles_.erase(it);
    // Read before unparent(), after which the child may no longer exist.
    const bool visible = child->get_visible();
    child->unparent();
    if (visible) queue_resize();
}

GType TrialGrid::child_type_vfunc() const { return Gtk::Widget::get_type(); }

}  // namespace qel
