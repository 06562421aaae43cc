/*
 * Builds one button per item and paints the strip behind them. A tap only reports its index
 * through the callback; the selection moves when setCurrent is called, which restyles the whole
 * row. Colours, weight, glow and the selected state flag are therefore set in one place, style().
 */
#include "screens/bottom_bar.h"

#include <algorithm>

#include "ui/neon_icon.h"
#include "ui/paint.h"
#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

namespace {

constexpr Color kStrip = Neon::surface.withOpacity(0.95);
constexpr Color kLine = Neon::primary.withOpacity(0.35);
constexpr double kGlowDepth = 14;  // how far the glow reaches down from the line

}  // namespace

BottomBar::BottomBar(const std::vector<Item>& items, std::function<void(int)> onTap)
    : Glib::ObjectBase("QelBottomBar"), Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), onTap_(std::move(onTap)) {
    get_style_context()->add_class("bottom-bar");
    set_homogeneous(true);
    set_size_request(-1, kHeight);
    set_app_paintable(true);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* button = Gtk::manage(new Gtk::Button());
        button->get_style_context()->add_class("bottom-bar-tab");
        // The button holds a box rather than a text of its own, so assistive tools get the name
        // from here.
        button->get_accessible()->set_name(items[i].label);
        auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 3));
        column->set_valign(Gtk::ALIGN_CENTER);
        auto* icon = Gtk::manage(new NeonIcon(items[i].icon, 24, Neon::muted));
        icon->set_halign(Gtk::ALIGN_CENTER);
        column->pack_start(*icon, Gtk::PACK_SHRINK);
        auto* label = Gtk::manage(new Gtk::Label());
        column->pack_start(*label, Gtk::PACK_SHRINK);
        button->add(*column);
        button->signal_clicked().connect([this, index = int(i)] {
            auto tap = onTap_;  // the tap may end the bar
            if (tap) tap(index);
        });
        pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
        entries_.push_back(Entry{button, icon, label, items[i].label});
    }
    // The labels were made empty: this first styling also gives them their text.
    setCurrent(0);
}

void BottomBar::setCurrent(int index) {
    current_ = index;
    // Every entry is styled again, so the tab left behind loses its look. An index that matches no
    // entry leaves all tabs grey.
    for (std::size_t i = 0; i < entries_.size(); ++i) style(entries_[i], int(i) == index);
}

void BottomBar::style(Entry& entry, bool selected) {
    const Color color = selected ? Neon::primary : Neon::muted;
    entry.icon->setTint(color);
    entry.icon->setGlow(selected ? 8 : 0, 0.55);
    setStyledText(*entry.label, entry.text, TextStyle{.size = 12, .weight = selected ? 700 : 500, .color = color});
    setTextGlow(*entry.label, selected ? std::vector<Glow>{{Neon::primary.withOpacity(0.6), 8}} : std::vector<Glow>{});
    if (selected)
        entry.button->set_state_flags(Gtk::STATE_FLAG_SELECTED, false);
    else
        entry.button->unset_state_flags(Gtk::STATE_FLAG_SELECTED);
}

bool BottomBar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    cairo_t* c = cr->cobj();
    const double w = get_allocated_width(), h = get_allocated_height();
    kStrip.setSource(c);
    cairo_rectangle(c, 0, 0, w, h);
    cairo_fill(c);

    // The glow: cyan fading out below the line.
    CairoPatternPtr glow(cairo_pattern_create_linear(0, 0, 0, std::min(kGlowDepth, h)));
    // Both stops have the same cyan and only the opacity falls: 0.12 at the line, 0.06 at 7
    // pixels, 0 at 14.
    Neon::primary.withOpacity(0.12).addStop(glow.get(), 0);
    Neon::primary.withOpacity(0).addStop(glow.get(), 1);
    cairo_set_source(c, glow.get());
    cairo_rectangle(c, 0, 0, w, std::min(kGlowDepth, h));
    cairo_fill(c);

    kLine.setSource(c);
    cairo_rectangle(c, 0, 0, w, 1);
    cairo_fill(c);
    // The base class draws the tabs, so it comes last, above the strip.
    return Gtk::Box::on_draw(cr);
}

}  // namespace qel
