#pragma once
// An RGBA colour as the screens use it: written as 0xRRGGBB, handed to cairo
// and to CSS.

#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace qel {

struct Color {
    double r = 0, g = 0, b = 0, a = 1;

    static constexpr Color hex(std::uint32_t rgb, double alpha = 1.0) {
        return Color{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
    }
    // The same colour with its opacity multiplied by o (0..1).
    constexpr Color withOpacity(double o) const { return Color{r, g, b, a * o}; }
    constexpr bool operator==(const Color&) const = default;

    // "rgba(0,240,255,0.350)", for CSS.
    std::string css() const {
        char buf[64];
        std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.3f)", channel(r), channel(g), channel(b), a);
        return buf;
    }
    void setSource(cairo_t* cr) const { cairo_set_source_rgba(cr, r, g, b, a); }
    void addStop(cairo_pattern_t* pattern, double offset) const {
        cairo_pattern_add_color_stop_rgba(pattern, offset, r, g, b, a);
    }
    // 0..255 per channel, as the colour is written in hex.
    static constexpr int channel(double v) { return int(v * 255.0 + 0.5); }
};

}  // namespace qel
