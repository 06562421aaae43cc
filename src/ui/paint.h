#pragma once
// Drawing helpers for the painted parts of the neon look: rounded shapes, a
// true Gaussian blur for glows (cairo has none), SVG icons tinted in one
// colour, images scaled to cover, the brand's glowing gradient shapes, and
// the easing curve of the animations.

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>

#include <functional>
#include <vector>

#include "core/gobject_ptr.h"
#include "ui/color.h"

namespace qel {

using CairoSurfacePtr = GPtr<cairo_surface_t, cairo_surface_destroy>;
using CairoPtr = GPtr<cairo_t, cairo_destroy>;
using CairoPatternPtr = GPtr<cairo_pattern_t, cairo_pattern_destroy>;

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    Rect inset(double d) const { return Rect{x + d, y + d, w - 2 * d, h - 2 * d}; }
};

void roundedRectPath(cairo_t* cr, Rect r, double radius);

// Blurs a w x h image of values in place with a Gaussian of the given sigma
// (pixels). The Gaussian is built from three passes in each direction of an
// "extended box" (a box whose two end samples count with a fractional
// weight, after Gwosdek et al.), sized so that the variance is exactly sigma
// squared: the same bell as the exact kernel, at a cost that does not grow
// with sigma. Values outside the image count as 0.
void gaussianBlur(std::vector<float>& image, int w, int h, double sigma);

// The same for an A8 cairo image.
void gaussianBlurA8(cairo_surface_t* surface, double sigma);

// Paints a blurred copy of a shape in one colour: `shape` draws the shape
// opaquely (fill or stroke, in the current user space of cr) into an
// offscreen mask, which is blurred with a Gaussian of `sigma` user units and
// then painted in `color`. `bounds` is the user-space box the sharp shape
// covers. Works under any transform and device scale of cr.
void paintBlurred(cairo_t* cr, double sigma, const Color& color, Rect bounds,
                  const std::function<void(cairo_t*)>& shape);

// The Gaussian sigma of a glow whose design names its blur radius, read as
// CSS reads a box-shadow's blur radius: the shadow's edge is blurred with a
// Gaussian of half that radius. Painted glows and CSS glows so look alike.
constexpr double sigmaForBlur(double blurRadius) { return blurRadius / 2.0; }

// The two glows of the brand's shapes (the logo's letters, the flag's
// frame): cyan close to the shape, purple wider; blur radii as in CSS.
struct BrandGlow {
    double cyanOpacity;
    double cyanBlur;
    double purpleOpacity;
    double purpleBlur;
};

// Paints a shape of the brand: its two glows, then the shape filled with the
// brand gradient running from the left to the right edge of box (the box
// the shape covers). `path` adds the shape's path to a context.
void paintBrandShape(cairo_t* cr, Rect box, const BrandGlow& glow, const std::function<void(cairo_t*)>& path);

// Draws an SVG document into the box x, y, size x size. With a tint, the
// document serves as a mask and is painted in that one colour (the icon
// files draw in black, "currentColor"); without, in its own colours.
void paintSvg(cairo_t* cr, RsvgHandle* svg, Rect box, const Color* tint);

// Paints an image into `box`, scaled to cover it (cropped, not stretched),
// centred. The caller clips to the shape it wants.
void paintCover(cairo_t* cr, GdkPixbuf* image, Rect box);

// A cubic Bézier easing curve through (0,0), (x1,y1), (x2,y2), (1,1): the
// curve's y at the point where its x equals t.
double cubicCurve(double x1, double y1, double x2, double y2, double t);

// The ease-out curve of every animation of the screens: fast start, gentle end.
double easeOut(double t);

}  // namespace qel
