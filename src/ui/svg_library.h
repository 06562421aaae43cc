#pragma once
// librsvg, loaded when the first SVG is read rather than with the program:
// loading it and its libraries is a good part of a start, and the first
// frame draws no SVG. When it cannot be loaded, no SVG can be read (one line
// says why) and the images stay empty.

#include <librsvg/rsvg.h>

#include <string>

#include "core/gobject_ptr.h"

namespace qel {

class SvgLibrary {
public:
    SvgLibrary() = delete;

    // The SVG document in the bytes; empty when they are none or librsvg
    // cannot be loaded.
    static GObjectPtr<RsvgHandle> parse(const std::string& bytes);
    // Draws the whole document scaled into the viewport.
    static void render(RsvgHandle* svg, cairo_t* cr, const RsvgRectangle& viewport);
};

}  // namespace qel
