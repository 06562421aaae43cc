#pragma once
// The outlined neon button: a coloured border with rounded corners, no fill,
// its label upper-cased and letter-spaced, glowing in its colour and purple.
// Without an action it turns grey, loses its glow and ignores taps; screens
// show a running operation that way, with a progress label.

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

#include "ui/color.h"
#include "ui/theme.h"

namespace qel {

class NeonButton : public Gtk::Button {
public:
    NeonButton(const std::string& label, std::function<void()> onTap, Color color = Neon::primary);

    void setLabel(const std::string& label);
    // The action; none disables the button.
    void setOnTap(std::function<void()> onTap);
    void setColor(Color color);

    bool enabled() const { return bool(onTap_); }
    // The colour it is drawn in: its colour when enabled, grey otherwise.
    Color shownColor() const { return enabled() ? color_ : Neon::muted; }
    // The text on the button, as shown (upper case).
    std::string shownLabel() const;

protected:
    void on_clicked() override;

private:
    void restyle();

    Gtk::Label label_;
    std::string text_;
    Color color_;
    std::function<void()> onTap_;
};

}  // namespace qel
