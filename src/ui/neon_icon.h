#pragma once
// An icon from the shipped SVG files, drawn at a size in one colour (the
// outlined icons of assets/icons) or in its own colours (brand marks), with
// an optional glow. The file is read once per run, without blocking; the
// icon appears as soon as it is there.

#include <librsvg/rsvg.h>

#include <optional>
#include <string>

#include "core/future.h"
#include "core/gobject_ptr.h"
#include "core/lifetime.h"
#include "ui/color.h"
#include "ui/painted.h"

namespace qel {

class NeonIcon : public Painted {
public:
    // asset: a path under assets/, e.g. "icons/power.svg"; or a bare icon
    // name, e.g. "power", for "icons/power.svg".
    NeonIcon(const std::string& asset, int size, std::optional<Color> tint = std::nullopt);

    void setTint(std::optional<Color> tint);
    void setIcon(const std::string& asset);
    // A glow in the tint colour (blur radius as in CSS); 0 for none.
    void setGlow(double blur, double opacity = 0.6);
    bool loaded() const { return svg_.done(); }

protected:
    void paint(cairo_t* cr, double width, double height) override;

private:
    int size_;
    std::optional<Color> tint_;
    double glowBlur_ = 0;
    double glowOpacity_ = 0;
    Future<GObjectPtr<RsvgHandle>> svg_;
    Lifetime lifetime_;
};

}  // namespace qel
