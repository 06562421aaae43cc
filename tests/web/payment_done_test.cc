// The payment confirmation on screen: how it looks at the start, at 40 %
// and at the end of its animation, and how it closes.

#include "web/payment_done.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/clock.h"
#include "support/loop.h"
#include "support/screen_test.h"
#include "ui/app_scaffold.h"
#include "ui/neon_button.h"
#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {
namespace {

constexpr double kW = 180;
constexpr double kR = 0.36 * kW;

struct PaymentScreen : ::testing::Test {
    PaymentScreen() : window(420, 720), scaffold(Gtk::manage(new AppScaffold())) {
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
    ~PaymentScreen() override { Clock::install(nullptr); }

    // The picture's centre and the top of its ring, in window coordinates.
    std::pair<int, int> ringTop() {
        int x = 0, y = 0;
        screen->translate_coordinates(window.window(), screen->get_allocated_width() / 2, 0, x, y);
        return {x, y + int(kW / 2 - kR)};
    }

    VirtualClock clock;
    test::TestWindow window;
    AppScaffold* scaffold;
    Future<bool> done;
    PaymentReceived* screen = nullptr;
};

TEST_F(PaymentScreen, PlaysOnceAndClosesWithViewMyOrder) {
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
    EXPECT_TRUE(test::near(test::pixelAt(middle.get(), x, y), Neon::connected, 60));

    // The end: everything in place, and the screen stays until closed.
    clock.advance(PaymentReceived::kDurationMs);
    window.settle(30);
    EXPECT_EQ(screen->progress(), 1);
    EXPECT_EQ(screen->textOpacity(), 1);
    auto end = window.render();
    window.save("payment_end");
    EXPECT_TRUE(test::near(test::pixelAt(end.get(), x, y), Neon::connected, 60));
    // The scrim darkens the page under the layer to black at 85 %.
    auto corner = test::pixelAt(end.get(), 2, 2);
    EXPECT_LT(corner.r + corner.g + corner.b, 30);
    EXPECT_FALSE(done.done());

    test::click(screen->button());
    ASSERT_TRUE(done.done());
    EXPECT_TRUE(done.get());  // the user asked for the order
    EXPECT_EQ(scaffold->modalCount(), 0u);
}

}  // namespace
}  // namespace qel
