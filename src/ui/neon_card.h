#pragma once
// The card of the neon look: a rounded panel on the surface colour with a
// thin border and a soft glow in its accent colour. Callers choose the
// accent by meaning (a connection's state, cyan for offers, ...). A card
// with a tap action reacts to clicks anywhere outside the buttons it holds.

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>

#include <functional>

#include "ui/color.h"
#include "ui/theme.h"

namespace qel {

struct Insets {
    int left = 0, top = 0, right = 0, bottom = 0;
    static constexpr Insets all(int v) { return Insets{v, v, v, v}; }
    static constexpr Insets symmetric(int horizontal, int vertical) {
        return Insets{horizontal, vertical, horizontal, vertical};
    }
    constexpr bool operator==(const Insets&) const = default;
};

class NeonCard : public Gtk::EventBox {
public:
    explicit NeonCard(Color color = Neon::primary, Insets insets = Insets::all(16));

    // The content, a managed widget; replaces the previous one.
    void setChild(Gtk::Widget* child);
    Gtk::Widget* child() const { return child_; }

    void setColor(Color color);
    Color color() const { return color_; }
    void setInsets(Insets insets);

    // The action of a tap on the card; none makes it inert.
    void setOnTap(std::function<void()> onTap);

    // The CSS of a card body in this colour: fill, border, glow, corners.
    static std::string cardCss(Color color, Insets insets, bool hover = false);

protected:
    bool on_button_release_event(GdkEventButton* event) override;
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_enter_notify_event(GdkEventCrossing* event) override;
    bool on_leave_notify_event(GdkEventCrossing* event) override;
    void on_realize() override;

private:
    void restyle();

    Gtk::Box body_;
    Gtk::Widget* child_ = nullptr;
    Color color_;
    Insets insets_;
    std::function<void()> onTap_;
    bool hover_ = false;
    bool pressed_ = false;
};

}  // namespace qel
