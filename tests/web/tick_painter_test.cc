// The payment confirmation's picture for each moment of its animation, and
// its text.

#include <gtest/gtest.h>

#include <cmath>

#include "support/pixels.h"
#include "ui/paint.h"
#include "web/payment_done.h"

namespace qel {
namespace {

constexpr double kW = 180;
// The ring's radius, 64.8 for this width; the expected positions below are fractions of it,
// measured from the centre at 90.
constexpr double kR = 0.36 * kW;

CairoSurfacePtr draw(const TickPainter& painter) {
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kW), int(kW)));
    CairoPtr cr(cairo_create(surface.get()));
    painter.paint(cr.get(), kW);
    // Cairo may hold back drawing; without the flush, reading the pixels directly could miss some
    // of it.
    cairo_surface_flush(surface.get());
    return surface;
}

TEST(TickPainter, AtTheStartDrawsNothingButAnEmptyArc) {
    auto scene = TickPainter(0, 0, 0).scene(kW);
    EXPECT_EQ(scene.ringSweep, 0);
    EXPECT_TRUE(scene.dots.empty());
    EXPECT_TRUE(scene.tick.empty());
    auto image = draw(TickPainter(0, 0, 0));
    // The new surface starts fully transparent, so a single pixel with any alpha means that
    // something was painted.
    EXPECT_EQ(test::countPixels(image.get(), 0, 0, int(kW), int(kW), [](test::Pixel p) { return p.a > 0; }), 0);
}

TEST(TickPainter, DrawsTheBurstOfDotsOnlyBetweenItsEnds) {
    EXPECT_TRUE(TickPainter(1, 1, 0).scene(kW).dots.empty());
    EXPECT_TRUE(TickPainter(1, 1, 1).scene(kW).dots.empty());
    auto mid = TickPainter(1, 1, 0.5).scene(kW);
    ASSERT_EQ(mid.dots.size(), 12u);
    // Gives 8 + 64.8 + 17.82 = 90.62 at half the burst. Twelve dots stand 30 degrees apart, so dot
    // 3 is at 90 degrees, which is below the centre because y grows downwards.
    const double distance = 8 + kR + 0.5 * kR * 0.55;
    EXPECT_NEAR(mid.dots[0].centre.x, kW / 2 + distance, 1e-9);  // angle 0: to the right
    EXPECT_NEAR(mid.dots[3].centre.y, kW / 2 + distance, 1e-9);  // angle pi/2: below
    EXPECT_DOUBLE_EQ(mid.dots[0].radius, 0.5 * 3.5 + 1);
    EXPECT_DOUBLE_EQ(mid.dots[0].opacity, 0.5);
}

TEST(TickPainter, TheTickReachesP2AtFourTenthsAndP3AtTheEnd) {
    const double c = kW / 2;
    // At 0.4 the second stroke already exists with no length: the path has three points and its
    // moving end still lies on p2, at (83.52, 112.032).
    auto atP2 = TickPainter(1, 0.4, 1).scene(kW).tick;
    ASSERT_EQ(atP2.size(), 3u);
    EXPECT_DOUBLE_EQ(atP2[0].x, c - 0.42 * kR);
    EXPECT_DOUBLE_EQ(atP2[0].y, c + 0.02 * kR);
    EXPECT_DOUBLE_EQ(atP2[2].x, c - 0.10 * kR);
    EXPECT_DOUBLE_EQ(atP2[2].y, c + 0.34 * kR);

    auto atP3 = TickPainter(1, 1, 1).scene(kW).tick;
    EXPECT_DOUBLE_EQ(atP3.back().x, c + 0.46 * kR);
    EXPECT_DOUBLE_EQ(atP3.back().y, c - 0.30 * kR);

    // Halfway to p2 the path has two points.
    auto early = TickPainter(1, 0.2, 0).scene(kW).tick;
    ASSERT_EQ(early.size(), 2u);
    // Half of the first stroke: 90 - 0.26 * 64.8 = 73.152.
    EXPECT_NEAR(early[1].x, c + (-0.42 - 0.10) / 2 * kR, 1e-9);
}

TEST(TickPainter, RepaintsWhenAnyValueChanges) {
    TickPainter a(0.5, 0.2, 0.1);
    // The painter asked is the new one and its argument the old one. Equal values need no repaint,
    // and a change of 0.1 in one of them is enough.
    EXPECT_FALSE(TickPainter(0.5, 0.2, 0.1).shouldRepaint(a));
    EXPECT_TRUE(TickPainter(0.5, 0.2, 0.2).shouldRepaint(a));
    EXPECT_TRUE(TickPainter(0.6, 0.2, 0.1).shouldRepaint(a));
}

TEST(PaymentReceived, WritesTheTotalInBracketsOnlyWhenThereIsOne) {
    // With no total, the space before the brackets goes as well, so the full stop follows
    // "received" directly.
    EXPECT_EQ(PaymentReceived::message("1042", ""), "Payment received.\nOrder #1042 is being processed.");
    EXPECT_EQ(PaymentReceived::message("1042", "€19.00"),
              "Payment received (€19.00).\nOrder #1042 is being processed.");
}

}  // namespace
}  // namespace qel
