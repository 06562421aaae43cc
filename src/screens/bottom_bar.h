#pragma once
// The home shell's tab bar along the bottom edge: fixed items with an icon
// above an always visible label, the current one in cyan, the others grey,
// on a dark translucent strip with a thin cyan line and a faint cyan glow
// along its top.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>
#include <vector>

namespace qel {

class NeonIcon;

class BottomBar : public Gtk::Box {
public:
    struct Item {
        std::string label;
        std::string icon;  // a name of assets/icons
    };

    // onTap: the item's index, for every tap (also on the current item).
    BottomBar(const std::vector<Item>& items, std::function<void(int)> onTap);

    void setCurrent(int index);
    int current() const { return current_; }
    Gtk::Button& button(int index) { return *entries_.at(index).button; }
    Gtk::Label& label(int index) { return *entries_.at(index).label; }

    static constexpr int kHeight = 64;

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    struct Entry {
        Gtk::Button* button;
        NeonIcon* icon;
        Gtk::Label* label;
        std::string text;
    };
    void style(Entry& entry, bool selected);

    std::vector<Entry> entries_;
    std::function<void(int)> onTap_;
    int current_ = 0;
};

}  // namespace qel
