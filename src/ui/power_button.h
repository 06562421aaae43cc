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
    Color color() const { return _color; }
    // Shows a spinner in place of the symbol.
    void setSpinning(bool spinning);
    bool spinning() const { return _spinning; }
    // The action of a press; none makes the button do nothing.
    void setOnPress(std::function<void()> onPress);
    bool hasAction() const { return bool(_onPress); }

protected:
    void on_clicked() override;

private:
    void restyle();

    int _diameter;
    double _ring;
    Color _color;
    bool _spinning = false;
    std::function<void()> _onPress;
    Gtk::Box _content;
    NeonIcon _icon;
    NeonSpinner _spinner;
};

}  // namespace qel
