// The payment confirmation: its painter's phases, its texts, and how it
// looks at the start, at 40 % and at the end of its animation.

#include "screens/payment_done.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/clock.h"
#include "screen_test.h"
#include "screens/app_scaffold.h"
#include "screens/neon_button.h"
#include "screens/text_style.h"
#include "screens/theme.h"
#include "support/loop.h"

namespace qel {
namespace {

// Checks the payment confirmation at two levels. The painter tests read the geometry that scene()
// computes for given ring, tick and burst values, and rasterise it only to show that the start
// leaves no pixel. The fixture then opens the whole screen as a modal in a test window on a
// virtual clock, and its test steps that clock through the animation, comparing one pixel on the
// ring at each stage before the button closes the layer. The sizes below feed both the expected
// geometry and the pixel lookup.
constexpr double kW = 180;
constexpr double kR = 0.36 * kW;

CairoSurfacePtr draw(const TickPainter& painter) {
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kW), int(kW)));
    CairoPtr cr(cairo_create(surface.get()));
    painter.paint(cr.get(), kW);
    // Cairo may hold back drawing, so the surface is flushed before its pixels are read directly.
    cairo_surface_flush(surface.get());
    return surface;
}

TEST(TickPainter, AtTheStartDrawsNothingButAnEmptyArc) {
    auto scene = TickPainter(0, 0, 0).scene(kW);
    EXPECT_EQ(scene.ringSweep, 0);
    EXPECT_TRUE(scene.dots.empty());
    EXPECT_TRUE(scene.tick.empty());
    auto image = draw(TickPainter(0, 0, 0));
    // A new ARGB32 surface is fully transparent, so a single pixel with alpha above 0 would show
    // that something was painted.
    EXPECT_EQ(test::countPixels(image.get(), 0, 0, int(kW), int(kW), [](test::Pixel p) { return p.a > 0; }), 0);
}

TEST(TickPainter, DrawsTheBurstOfDotsOnlyBetweenItsEnds) {
    EXPECT_TRUE(TickPainter(1, 1, 0).scene(kW).dots.empty());
    EXPECT_TRUE(TickPainter(1, 1, 1).scene(kW).dots.empty());
    auto mid = TickPainter(1, 1, 0.5).scene(kW);
    ASSERT_EQ(mid.dots.size(), 12u);
    // With kR = 64.8 this is 8 + 64.8 + 17.82 = 90.62 from the centre; the last term grows with
    // the burst value, here 0.5.
    const double distance = 8 + kR + 0.5 * kR * 0.55;
    EXPECT_NEAR(mid.dots[0].centre.x, kW / 2 + distance, 1e-9);  // angle 0: to the right
    // Twelve dots are 30 degrees apart, so index 3 is at 90 degrees, which points down because y
    // grows downwards.
    EXPECT_NEAR(mid.dots[3].centre.y, kW / 2 + distance, 1e-9);  // angle pi/2: below
    EXPECT_DOUBLE_EQ(mid.dots[0].radius, 0.5 * 3.5 + 1);
    EXPECT_DOUBLE_EQ(mid.dots[0].opacity, 0.5);
}

TEST(TickPainter, TheTickReachesP2AtFourTenthsAndP3AtTheEnd) {
    const double c = kW / 2;
    auto atP2 = TickPainter(1, 0.4, 1).scene(kW).tick;
    // At exactly 0.4 the third point already exists and lies on p2, at about (83.52, 112.03).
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
    // 0.2 is half of the 0.4 that the first stroke takes, so x is midway between the start and p2:
    // 90 - 0.26 * 64.8 = 73.152.
    EXPECT_NEAR(early[1].x, c + (-0.42 - 0.10) / 2 * kR, 1e-9);
}

TEST(TickPainter, RepaintsWhenAnyValueChanges) {
    TickPainter a(0.5, 0.2, 0.1);
    EXPECT_FALSE(TickPainter(0.5, 0.2, 0.1).shouldRepaint(a));
    EXPECT_TRUE(TickPainter(0.5, 0.2, 0.2).shouldRepaint(a));
    EXPECT_TRUE(TickPainter(0.6, 0.2, 0.1).shouldRepaint(a));
}

TEST(PaymentReceived, WritesTheTotalInBracketsOnlyWhenThereIsOne) {
    EXPECT_EQ(PaymentReceived::message("1042", ""), "Payment received.\nOrder #1042 is being processed.");
    EXPECT_EQ(PaymentReceived::message("1042", "€19.00"),
              "Payment received (€19.00).\nOrder #1042 is being processed.");
}

struct PaymentScreen : ::testing::Test {
    PaymentScreen() : window(420, 720), scaffold(Gtk::manage(new AppScaffold())) {
        // Installed before the screen is created, so that its animation runs on virtual time from
        // its first frame.
        Clock::install(&clock);
        auto* home = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
        home->pack_start(*makeLabel("The orders page", TextStyle{.size = 18}), Gtk::PACK_SHRINK);
        scaffold->pages().setRoot(home);
        window.show(scaffold);
        window.settle(30);
        done = share(showPaymentReceived(*home, "1042", "€19.00"));
        window.settle(30);
        screen = dynamic_cast<PaymentReceived*>(scaffold->topModal()->content());
    }
    // This body runs before the members are destroyed, so the installed pointer is cleared while
    // the clock still exists.
    ~PaymentScreen() override { Clock::install(nullptr); }

    // The picture's centre and the top of its ring, in window coordinates.
    std::pair<int, int> ringTop() {
        int x = 0, y = 0;
        screen->translate_coordinates(window.window(), screen->get_allocated_width() / 2, 0, x, y);
        // The offset is int(90 - 64.8) = 25 pixels below the screen's top edge, which takes the
        // picture to start at that edge.
        return {x, y + int(kW / 2 - kR)};
    }

    VirtualClock clock;
    test::TestWindow window;
    AppScaffold* scaffold;
    Future<void> done;
    PaymentReceived* screen = nullptr;
};

TEST_F(PaymentScreen, PlaysOnceAndClosesWithViewMyOrder) {
    // The cast in the fixture gives null for any other content, and everything below dereferences
    // the pointer.
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(scaffold->modalCount(), 1u);
    EXPECT_FALSE(scaffold->topModal()->options().dismissible);
    EXPECT_DOUBLE_EQ(scaffold->topModal()->options().scrimOpacity, 0.85);

    // The start: an empty picture, no text.
    EXPECT_EQ(screen->progress(), 0);
    EXPECT_EQ(screen->textOpacity(), 0);
    auto start = window.render();
    window.save("payment_start");
    auto [x, y] = ringTop();
    EXPECT_FALSE(test::near(test::pixelAt(start.get(), x, y), Neon::connected, 60));

    // 40 %: the ring is closed, the tick on its way, the text not yet in.
    clock.advance(PaymentReceived::kDurationMs * 4 / 10);
    window.settle(30);
    // The duration is multiplied by 4 before the division by 10; 4 / 10 alone would be 0 in
    // integers.
    EXPECT_DOUBLE_EQ(screen->progress(), 0.4);
    auto p = screen->painter();
    EXPECT_EQ(p.ring, 1);
    EXPECT_GT(p.tick, 0.4);
    EXPECT_LT(p.tick, 1);
    EXPECT_GT(p.burst, 0);
    EXPECT_LT(p.burst, 1);
    EXPECT_EQ(screen->textOpacity(), 0);
    auto middle = window.render();
    window.save("payment_40");
    // The same pixel was not this colour at the start, so the match comes from the ring having
    // been drawn.
    EXPECT_TRUE(test::near(test::pixelAt(middle.get(), x, y), Neon::connected, 60));

    // The end: everything in place, and the screen stays until closed.
    clock.advance(PaymentReceived::kDurationMs);
    window.settle(30);
    // The clock has now moved 1.4 durations in total, so this also checks that progress stops at
    // 1.
    EXPECT_EQ(screen->progress(), 1);
    EXPECT_EQ(screen->textOpacity(), 1);
    auto end = window.render();
    window.save("payment_end");
    EXPECT_TRUE(test::near(test::pixelAt(end.get(), x, y), Neon::connected, 60));
    // The scrim darkens the page under the layer to black at 85 %.
    auto corner = test::pixelAt(end.get(), 2, 2);
    // A scrim of 85 % lets 15 % through, so a sum below 30 needs a page whose channels add up to
    // less than about 200.
    EXPECT_LT(corner.r + corner.g + corner.b, 30);
    EXPECT_FALSE(done.done());

    test::click(screen->button());
    EXPECT_TRUE(done.done());
    EXPECT_EQ(scaffold->modalCount(), 0u);
}

}  // namespace
}  // namespace qel
