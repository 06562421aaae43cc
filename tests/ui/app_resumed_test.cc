// The application's resumed notice from a window's activity: a return to
// activity counts, the window's first activation and its losing the
// keyboard do not, and a window watched twice still counts once.

#include "ui/app_resumed.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>

#include "screens/widget_probe.h"
#include "support/loop.h"
#include "support/screen_test.h"

namespace qel {
namespace {

TEST(AppResumed, AWindowsReturnToActivityCountsOnce) {
    test::TestWindow window(200, 120);
    window.show(Gtk::manage(new Gtk::Box()));
    window.settle(10);
    int resumed = 0;
    sigc::connection counting = AppResumed::signal().connect([&] { ++resumed; });
    AppResumed::watch(window.window());
    AppResumed::watch(window.window());

    test::giveKeyboard(window.window());  // its first activation: the start
    test::giveKeyboard(window.window(), false);
    EXPECT_EQ(resumed, 0);
    test::giveKeyboard(window.window());
    EXPECT_EQ(resumed, 1);
    test::giveKeyboard(window.window());  // still active: nothing new
    EXPECT_EQ(resumed, 1);
    counting.disconnect();
}

}  // namespace
}  // namespace qel
