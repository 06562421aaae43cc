#pragma once
// The one dark neon theme of the application: its palette and its font for
// painting, and the stylesheet (style.css, with the same palette) that styles
// every GTK widget of the screens.

#include <gtkmm/cssprovider.h>

#include <cstdint>
#include <string>

#include "ui/color.h"

namespace qel {

class Neon {
public:
    Neon() = delete;

    // Palette, by role.
    static constexpr Color primary = Color::hex(0x00F0FF);       // accent, idle, progress
    static constexpr Color secondary = Color::hex(0xA855F7);     // premium, busy, "Log out"
    static constexpr Color connected = Color::hex(0x00FF9C);     // working connection, payment
    static constexpr Color notConnected = Color::hex(0xFF4D6D);  // no connection, inactive, errors
    static constexpr Color muted = Color::hex(0xA1A1AA);         // secondary text, disabled
    static constexpr Color surface = Color::hex(0x130A21);       // cards, fields, bars
    static constexpr Color error = Color::hex(0xCF6679);
    static constexpr Color background = Color::hex(0x121212);
    static constexpr Color upload = Color::hex(0xB026FF);  // upload rate and its graph line
    static constexpr Color white = Color::hex(0xFFFFFF);
    static constexpr Color black = Color::hex(0x000000);

    // The page background's radial gradient, centre to edge.
    static constexpr Color backgroundInner = Color::hex(0x2A1548);
    static constexpr Color backgroundMiddle = Color::hex(0x130A21);
    static constexpr Color backgroundOuter = Color::hex(0x06030A);

    // The logo's and the flag frame's gradient, left to right.
    static constexpr Color gradientStart = Color::hex(0x00E5FF);
    static constexpr Color gradientMiddle = Color::hex(0x3B82F6);
    static constexpr Color gradientEnd = Color::hex(0xA855F7);
    // Puts the three gradient colours on a cairo gradient, start to end.
    static void addGradientStops(cairo_pattern_t* pattern);

    // The one font family of the application (Debian's fonts-inter).
    static constexpr const char* fontFamily = "Inter";

    // The theme: one CSS provider for the whole application, loaded once
    // from the program's resources.
    static Glib::RefPtr<Gtk::CssProvider> theme();
    // Puts the theme on the default screen (once) and asks for GTK's dark
    // variant, so that widgets the CSS does not name are dark too.
    static void install();
};

}  // namespace qel
