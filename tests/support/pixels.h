#pragma once
// Reading and saving painted images in tests: pixels in straight colour,
// counts of pixels that pass a test, PNG files under <build>/screenshots
// for a person to look at.

#include <cairo.h>

#include <functional>
#include <string>

#include "ui/color.h"

namespace qel::test {

struct Pixel {
    int r = 0, g = 0, b = 0, a = 0;
};
Pixel pixelAt(cairo_surface_t* surface, int x, int y);
// Whether a pixel is within `tolerance` of a colour in every channel.
bool near(Pixel p, Color c, int tolerance = 24);
// Counts the pixels of a rectangle for which pred holds.
int countPixels(cairo_surface_t* surface, int x, int y, int w, int h, const std::function<bool(Pixel)>& pred);
// Counts the pixels of a rectangle that differ between two images of the
// same size by more than `tolerance` in any channel.
int differingPixels(cairo_surface_t* a, cairo_surface_t* b, int x, int y, int w, int h, int tolerance = 24);
// Saves any image under <build>/screenshots; gives the path.
std::string saveImage(cairo_surface_t* surface, const std::string& name);

}  // namespace qel::test
