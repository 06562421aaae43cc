// SVG documents through librsvg, which the program loads on first use.

#include "ui/svg_library.h"

#include <gtest/gtest.h>

#include "core/gobject_ptr.h"
#include "ui/paint.h"

namespace qel {
namespace {

TEST(SvgLibrary, DrawsADocumentScaledIntoTheBoxAndRefusesWhatIsNoSvg) {
    // A 10 x 10 document: its left half red, the right half empty.
    auto svg =
        SvgLibrary::parse(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">)"
                          R"(<rect x="0" y="0" width="5" height="10" fill="#ff0000"/></svg>)");
    ASSERT_TRUE(svg);
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 60, 40));
    CairoPtr cr(cairo_create(surface.get()));
    paintSvg(cr.get(), svg.get(), {10, 0, 40, 40}, nullptr);
    cairo_surface_flush(surface.get());
    const auto* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    auto argb = [&](int x, int y) { return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4); };
    EXPECT_EQ(argb(15, 20), 0xFFFF0000u);  // inside the left half of the box
    EXPECT_EQ(argb(5, 20), 0u);            // left of the box
    EXPECT_EQ(argb(40, 20), 0u);           // the document's empty half

    for (const std::string bytes : {"", "not an image", "<svg"}) EXPECT_FALSE(SvgLibrary::parse(bytes)) << bytes;
}

}  // namespace
}  // namespace qel
