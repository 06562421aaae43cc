#include "ui/neon_icon.h"

#include <cmath>

#include "ui/assets.h"
#include "ui/paint.h"
#include "ui/theme.h"

namespace qel {

NeonIcon::NeonIcon(const std::string& asset, int size, std::optional<Color> tint)
    : Glib::ObjectBase("QelNeonIcon"), Painted(size, size), _size(size), _tint(tint) {
    setIcon(asset);
}

void NeonIcon::setIcon(const std::string& asset) {
    _svg = svgAsset(asset.find('/') == std::string::npos ? "icons/" + asset + ".svg" : asset);
    _lifetime.renew();
    _svg.then([this, alive = _lifetime.token()] {
        if (alive) queue_draw();
    });
    queue_draw();
}

void NeonIcon::setTint(std::optional<Color> tint) {
    _tint = tint;
    queue_draw();
}

void NeonIcon::setGlow(double blur, double opacity) {
    _glowBlur = blur;
    _glowOpacity = opacity;
    setBleed(blur > 0 ? int(std::ceil(sigmaForBlur(blur) * 3)) + 2 : 0);
    queue_draw();
}

void NeonIcon::paint(cairo_t* cr, double width, double height) {
    if (!_svg.done()) return;
    auto svg = _svg.get();
    if (!svg) return;
    const Rect box{(width - _size) / 2, (height - _size) / 2, double(_size), double(_size)};
    if (_glowBlur > 0 && _tint) {
        paintBlurred(cr, sigmaForBlur(_glowBlur), _tint->withOpacity(_glowOpacity), box, [&](cairo_t* c) {
            const Color opaque = Neon::black;
            paintSvg(c, svg.get(), box, &opaque);
        });
    }
    paintSvg(cr, svg.get(), box, _tint ? &*_tint : nullptr);
}

}  // namespace qel
