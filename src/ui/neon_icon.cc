/*
 * Loads an SVG without blocking and paints it as a centred square, over a blurred glow if one is
 * set. Until the load is done, or when the file cannot be read, paint() draws nothing.
 */
#include "ui/neon_icon.h"

#include <cmath>

#include "ui/assets.h"
#include "ui/paint.h"
#include "ui/theme.h"

namespace qel {

NeonIcon::NeonIcon(const std::string& asset, int size, std::optional<Color> tint)
    : Glib::ObjectBase("QelNeonIcon"), Painted(size, size), size_(size), tint_(tint) {
    setIcon(asset);
}

void NeonIcon::setIcon(const std::string& asset) {
    svg_ = svgAsset(asset.find('/') == std::string::npos ? "icons/" + asset + ".svg" : asset);
    lifetime_.renew();
    // The load may finish after this icon is gone, so the callback checks its token before it
    // touches the widget.
    svg_.then([this, alive = lifetime_.token()] {
        if (alive) queue_draw();
    });
    queue_draw();
}

void NeonIcon::setTint(std::optional<Color> tint) {
    tint_ = tint;
    queue_draw();
}

void NeonIcon::setGlow(double blur, double opacity) {
    glowBlur_ = blur;
    glowOpacity_ = opacity;
    // Three sigma hold nearly all of a Gaussian blur; the 2 extra pixels are a margin.
    setBleed(blur > 0 ? int(std::ceil(sigmaForBlur(blur) * 3)) + 2 : 0);
    queue_draw();
}

void NeonIcon::paint(cairo_t* cr, double width, double height) {
    if (!svg_.done()) return;
    auto svg = svg_.get();
    if (!svg) return;
    const Rect box{(width - size_) / 2, (height - size_) / 2, double(size_), double(size_)};
    // The glow takes its colour from the tint, so an untinted icon has none.
    if (glowBlur_ > 0 && tint_) {
        paintBlurred(cr, sigmaForBlur(glowBlur_), tint_->withOpacity(glowOpacity_), box, [&](cairo_t* c) {
            const Color opaque = Neon::black;
            paintSvg(c, svg.get(), box, &opaque);
        });
    }
    paintSvg(cr, svg.get(), box, tint_ ? &*tint_ : nullptr);
}

}  // namespace qel
