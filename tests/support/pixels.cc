/*
 * Writes cairo images to PNG files and reads and compares their pixels. Counting and comparing
 * walk a rectangle and call pixelAt() for each point, so they share its colour conversion and its
 * answer for points outside the image. The readers expect image surfaces with 32-bit ARGB pixels.
 */
#include "support/pixels.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

namespace qel::test {

std::string saveImage(cairo_surface_t* surface, const std::string& name) {
    const std::string dir = QEL_BINARY_DIR "/screenshots";
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + name + ".png";
    cairo_surface_write_to_png(surface, path.c_str());
    return path;
}

Pixel pixelAt(cairo_surface_t* surface, int x, int y) {
    // Cairo may hold back drawing until a flush, so direct reads of the data need it.
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    // A point outside gives a fully transparent black pixel, so rectangles may reach over the
    // edge.
    if (x < 0 || y < 0 || x >= w || y >= h) return {};
    // The stride counts bytes, so the row is found before the cast to 32-bit pixels.
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(row)[x];
    Pixel p{int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF), int(v >> 24)};
    // Premultiplied to straight colour.
    if (p.a > 0 && p.a < 255) {
        // Half-transparent white is stored as 128 in all four channels and becomes 128 * 255 / 128
        // = 255.
        p.r = p.r * 255 / p.a;
        p.g = p.g * 255 / p.a;
        p.b = p.b * 255 / p.a;
    }
    return p;
}

// Compares red, green and blue only; alpha has no say here, unlike in differingPixels().
bool near(Pixel p, Color c, int tolerance) {
    return std::abs(p.r - Color::channel(c.r)) <= tolerance && std::abs(p.g - Color::channel(c.g)) <= tolerance &&
           std::abs(p.b - Color::channel(c.b)) <= tolerance;
}

int countPixels(cairo_surface_t* surface, int x, int y, int w, int h, const std::function<bool(Pixel)>& pred) {
    int n = 0;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            if (pred(pixelAt(surface, i, j))) ++n;
    return n;
}

int differingPixels(cairo_surface_t* a, cairo_surface_t* b, int x, int y, int w, int h, int tolerance) {
    int n = 0;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) {
            const Pixel p = pixelAt(a, i, j), q = pixelAt(b, i, j);
            if (std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance || std::abs(p.b - q.b) > tolerance ||
                std::abs(p.a - q.a) > tolerance)
                ++n;
        }
    return n;
}

}  // namespace qel::test
