#pragma once
// The round power button of the connect card and the statistics screen: a
// ring in the state colour with a soft glow around a power symbol, or a
// spinner while the connection is busy. Without an action it does nothing
// on a press but keeps its look.

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <functional>

#include "ui/color.h"
#include "ui/neon_icon.h"
#include "ui/neon_spinner.h"

namespace qel {

class PowerButton : public Gtk::Button {
public:
    // diameter of the circle, width of its ring, size of the power symbol.
    PowerButton(int diameter, double ring, int iconSize);

    void setColor(Color color);
    Color color() const { return color_; }
    // Shows a spinner in place of the symbol.
    void setSpinning(bool spinning);
    bool spinning() const { return spinning_; }
    // The action of a press; none makes the button do nothing.
    void setOnPress(std::function<void()> onPress);
    bool hasAction() const { return bool(onPress_); }

protected:
    void on_clicked() override;

private:
    void restyle();

    int diameter_;
    double ring_;
    Color color_;
    bool spinning_ = false;
    std::function<void()> onPress_;
    Gtk::Box content_;
    NeonIcon icon_;
    NeonSpinner spinner_;
};

}  // namespace qel
