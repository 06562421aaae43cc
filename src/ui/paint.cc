/*
 * Paints shapes, glows, icons and images with cairo. For a glow, paintBlurred draws the shape into
 * an offscreen alpha mask in device pixels, gaussianBlurA8 copies that to floats for gaussianBlur
 * and back, and the mask then lays one flat colour on the target. paintBrandShape does this twice
 * and fills the sharp shape on top. The easing curve is solved numerically and shares nothing with
 * the drawing.
 */
#include "ui/paint.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>

#include "ui/svg_library.h"
#include "ui/theme.h"

namespace qel {

// The radius is limited to half the shorter side, so a 40 x 10 box asked for 8 gets 5, and a
// negative radius gives square corners. The arcs run clockwise from the top right, and cairo_arc
// adds the straight edges between them.
void roundedRectPath(cairo_t* cr, Rect r, double radius) {
    radius = std::max(0.0, std::min(radius, std::min(r.w, r.h) / 2));
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x + r.w - radius, r.y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, r.x + r.w - radius, r.y + r.h - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.x + radius, r.y + r.h - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void gaussianBlur(std::vector<float>& image, int w, int h, double sigma) {
    if (sigma <= 0 || w <= 0 || h <= 0) return;
    constexpr int kPasses = 3;
    const double variance = sigma * sigma / kPasses;
    // Variances add up over the passes, so each pass supplies a third. l is the largest whole
    // half-width whose plain box stays within that share, and alpha weights the two end samples to
    // make up the rest. For sigma 3 the share is 3: l is 2, alpha 5/12, inner about 0.171 and
    // outer about 0.071. Five inner and two outer weights sum to 1, which keeps the brightness.
    const int l = int(std::floor(0.5 * std::sqrt(12 * variance + 1) - 0.5));
    const double alpha = (2 * l + 1) * (l * (l + 1) - 3 * variance) / (6 * (variance - (l + 1) * (l + 1)));
    const float inner = float(1 / (2 * alpha + 2 * l + 1));
    const float outer = float(alpha / (2 * alpha + 2 * l + 1));

    // One pass along a line of n values, `step` apart.
    std::vector<float> line(std::max(w, h) + 2 * (l + 1), 0.0f);
    auto pass = [&](float* first, int n, std::size_t step) {
        float* in = line.data() + l + 1;  // zero padding on both sides
        for (int i = 0; i < n; ++i) in[i] = first[i * step];
        // Rows and columns share the buffer, so a shorter line must clear what a longer one left
        // past its end.
        std::fill(in + n, in + n + l + 1, 0.0f);
        float sum = 0;
        for (int i = -l; i <= l; ++i) sum += in[i];
        for (int i = 0; i < n; ++i) {
            first[i * step] = inner * sum + outer * (in[i - l - 1] + in[i + l + 1]);
            // Sliding the window by one sample keeps the cost per value the same for every l.
            sum += in[i + l + 1] - in[i - l];
        }
    };
    for (int p = 0; p < kPasses; ++p) {
        for (int y = 0; y < h; ++y) pass(&image[std::size_t(y) * w], w, 1);
        for (int x = 0; x < w; ++x) pass(&image[x], h, std::size_t(w));
    }
}

void gaussianBlurA8(cairo_surface_t* surface, double sigma) {
    if (sigma <= 0) return;
    // The pixels are accessed directly, so cairo must finish its pending drawing first and be told
    // of the change afterwards. Rows lie stride bytes apart, which can be more than w.
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    if (!data || w <= 0 || h <= 0) return;
    std::vector<float> image(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image[std::size_t(y) * w + x] = data[y * stride + x];
    gaussianBlur(image, w, h, sigma);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            data[y * stride + x] = (unsigned char)std::clamp(int(image[std::size_t(y) * w + x] + 0.5f), 0, 255);
    cairo_surface_mark_dirty(surface);
}

void paintBlurred(cairo_t* cr, double sigma, const Color& color, Rect bounds,
                  const std::function<void(cairo_t*)>& shape) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // The square root of the area scale: a 2x zoom has determinant 4, so sigma doubles in device
    // space.
    const double userScale = std::sqrt(std::abs(m.xx * m.yy - m.xy * m.yx));
    const double pad = std::ceil(sigma * 3) + 2;
    double xs[4] = {bounds.x - pad, bounds.x + bounds.w + pad, bounds.x - pad, bounds.x + bounds.w + pad};
    double ys[4] = {bounds.y - pad, bounds.y - pad, bounds.y + bounds.h + pad, bounds.y + bounds.h + pad};
    for (int i = 0; i < 4; ++i) cairo_user_to_device(cr, &xs[i], &ys[i]);
    double x0 = std::floor(*std::min_element(xs, xs + 4)), x1 = std::ceil(*std::max_element(xs, xs + 4));
    double y0 = std::floor(*std::min_element(ys, ys + 4)), y1 = std::ceil(*std::max_element(ys, ys + 4));

    // Nothing outside the clip needs a mask.
    double cx0, cy0, cx1, cy1;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    cairo_restore(cr);
    // Parts of the shape just outside the clip still blur into it, so the clip is widened by the
    // blur's reach before it trims the mask.
    const double blurPad = std::ceil(sigma * userScale * 3) + 2;
    x0 = std::max(x0, std::floor(cx0 - blurPad));
    y0 = std::max(y0, std::floor(cy0 - blurPad));
    x1 = std::min(x1, std::ceil(cx1 + blurPad));
    y1 = std::min(y1, std::ceil(cy1 + blurPad));
    if (x1 <= x0 || y1 <= y0) return;

    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(cairo_get_group_target(cr), &sx, &sy);
    const int pw = int(std::ceil((x1 - x0) * sx)), ph = int(std::ceil((y1 - y0) * sy));
    // A mask of more than 64 million pixels is not attempted; the glow is left out.
    if (pw <= 0 || ph <= 0 || double(pw) * ph > 64e6) return;

    CairoSurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, pw, ph));
    cairo_surface_set_device_scale(mask.get(), sx, sy);
    {
        CairoPtr mc(cairo_create(mask.get()));
        // Points go through the caller's matrix first and are then shifted, so that device
        // position (x0, y0) lands on the mask's origin.
        cairo_translate(mc.get(), -x0, -y0);
        cairo_transform(mc.get(), &m);
        shape(mc.get());
    }
    gaussianBlurA8(mask.get(), sigma * userScale * sx);

    cairo_save(cr);
    cairo_identity_matrix(cr);
    color.setSource(cr);
    cairo_mask_surface(cr, mask.get(), x0, y0);
    cairo_restore(cr);
}

// path runs three times, on two mask contexts and on cr, so it should only add geometry and leave
// the filling to this function.
void paintBrandShape(cairo_t* cr, Rect box, const BrandGlow& glow, const std::function<void(cairo_t*)>& path) {
    auto filled = [&](cairo_t* c) {
        path(c);
        cairo_fill(c);
    };
    paintBlurred(cr, sigmaForBlur(glow.cyanBlur), Neon::primary.withOpacity(glow.cyanOpacity), box, filled);
    paintBlurred(cr, sigmaForBlur(glow.purpleBlur), Neon::secondary.withOpacity(glow.purpleOpacity), box, filled);
    CairoPatternPtr gradient(cairo_pattern_create_linear(box.x, 0, box.x + box.w, 0));
    Neon::addGradientStops(gradient.get());
    path(cr);
    cairo_set_source(cr, gradient.get());
    cairo_fill(cr);
}

void paintSvg(cairo_t* cr, RsvgHandle* svg, Rect box, const Color* tint) {
    if (!svg) return;
    RsvgRectangle viewport{box.x, box.y, box.w, box.h};
    if (!tint) {
        SvgLibrary::render(svg, cr, viewport);
        return;
    }
    // Only the alpha of the group acts as the mask, so the document's own colours have no effect
    // here.
    cairo_push_group(cr);
    SvgLibrary::render(svg, cr, viewport);
    CairoPatternPtr shape(cairo_pop_group(cr));
    tint->setSource(cr);
    cairo_mask(cr, shape.get());
}

void paintCover(cairo_t* cr, GdkPixbuf* image, Rect box) {
    if (!image) return;
    const double iw = gdk_pixbuf_get_width(image), ih = gdk_pixbuf_get_height(image);
    if (iw <= 0 || ih <= 0) return;
    // The larger ratio covers both sides: a 200 x 100 image in a 50 x 50 box scales by 0.5 to 100
    // x 50 and loses 25 at the left and at the right.
    const double scale = std::max(box.w / iw, box.h / ih);
    cairo_save(cr);
    cairo_rectangle(cr, box.x, box.y, box.w, box.h);
    cairo_clip(cr);
    cairo_translate(cr, box.x + (box.w - iw * scale) / 2, box.y + (box.h - ih * scale) / 2);
    cairo_scale(cr, scale, scale);
    gdk_cairo_set_source_pixbuf(cr, image, 0, 0);
    // The filter belongs to the source pattern, so it has to follow the call that sets the source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Forty halvings find the curve parameter whose x is t. This needs x to rise steadily, which holds
// for x1 and x2 within 0 to 1. For easeOut(0.5) the parameter is about 0.626 and the result about
// 0.68.
double cubicCurve(double x1, double y1, double x2, double y2, double t) {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    auto at = [](double a, double b, double m) {
        return 3 * a * (1 - m) * (1 - m) * m + 3 * b * (1 - m) * m * m + m * m * m;
    };
    double lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        if (at(x1, x2, mid) < t)
            lo = mid;
        else
            hi = mid;
    }
    return at(y1, y2, (lo + hi) / 2);
}

double easeOut(double t) { return cubicCurve(0.0, 0.0, 0.58, 1.0, t); }

}  // namespace qel
