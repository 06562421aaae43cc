// The traffic graph's geometry and drawing.

#include "screens/graph_painter.h"

#include <gtest/gtest.h>

#include "support/pixels.h"
#include "ui/paint.h"
#include "ui/theme.h"

namespace qel {
namespace {

CairoSurfacePtr draw(const GraphPainter& painter, int w, int h) {
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    CairoPtr cr(cairo_create(surface.get()));
    painter.paint(cr.get(), w, h);
    cairo_surface_flush(surface.get());
    return surface;
}

bool sameImage(cairo_surface_t* a, cairo_surface_t* b) {
    const int h = cairo_image_surface_get_height(a), stride = cairo_image_surface_get_stride(a);
    return std::equal(cairo_image_surface_get_data(a), cairo_image_surface_get_data(a) + h * stride,
                      cairo_image_surface_get_data(b));
}

TEST(GraphPainter, ScalesQuietAndBusyHistoriesToTheirTop) {
    struct Case {
        std::vector<double> down, up;
        double top;
    } cases[] = {
        {{}, {}, 11.5},                  // nothing yet: as if 10 KB/s were present
        {{1, 9.9, 3}, {0.5, 2}, 11.5},   // all below 10
        {{1, 100, 3}, {4}, 115},         // a download peak
        {{1, 2}, {40, 250.5}, 288.075},  // an upload peak sets the shared scale
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(GraphPainter::scaleTop(c.down, c.up), c.top);
}

TEST(GraphPainter, StepsAFixedFiftyNinthOfTheWidthFromTheLeftEdge) {
    auto pts = GraphPainter::points({0, 11.5, 5.75}, 11.5, 590, 150);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_DOUBLE_EQ(pts[0].x, 0);
    EXPECT_DOUBLE_EQ(pts[0].y, 150);  // zero sits on the bottom edge
    EXPECT_DOUBLE_EQ(pts[1].x, 10);   // 590 / 59
    EXPECT_DOUBLE_EQ(pts[1].y, 0);    // the top value touches the top edge
    EXPECT_DOUBLE_EQ(pts[2].x, 20);
    EXPECT_DOUBLE_EQ(pts[2].y, 75);

    // A full minute spans the width exactly.
    auto minute = GraphPainter::points(std::vector<double>(60, 1.0), 11.5, 590, 150);
    EXPECT_DOUBLE_EQ(minute.back().x, 590);
}

TEST(GraphPainter, OneValueDrawsOnlyTheGrid) {
    auto grid = draw(GraphPainter({}, {}), 300, 150);
    auto one = draw(GraphPainter({42}, {7}), 300, 150);
    EXPECT_TRUE(sameImage(grid.get(), one.get()));
    // The grid is there: five faint white lines, one pixel each.
    EXPECT_EQ(test::countPixels(grid.get(), 150, 0, 1, 150, [](test::Pixel p) { return p.a > 0; }), 5);
    for (int y : {0, 149}) EXPECT_EQ(test::pixelAt(grid.get(), 150, y).a, 15) << y;
}

TEST(GraphPainter, TwoValuesDrawASegmentFromTheLeftEdgeToOneFiftyNinth) {
    const int w = 590, h = 150;
    auto image = draw(GraphPainter({5, 5}, {}), w, h);
    const int lineY = int(h - 5 / 11.5 * h);
    auto cyanLine = [](test::Pixel p) { return p.a > 200 && p.g > 200 && p.b > 200 && p.r < 60; };
    EXPECT_GT(test::countPixels(image.get(), 0, lineY - 1, 10, 3, cyanLine), 5);
    // Past the segment's end only its glow remains, fading out within 3 sigma.
    EXPECT_EQ(test::countPixels(image.get(), 12, lineY - 2, 10, 5, cyanLine), 0);
    EXPECT_EQ(test::countPixels(image.get(), 10 + 20, 0, w - 30, h, [](test::Pixel p) { return p.a > 20; }), 0);
}

}  // namespace
}  // namespace qel
