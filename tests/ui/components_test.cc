// The theme and the five neon components, alone and side by side.

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/grid.h>

#include "screens/widget_probe.h"
#include "support/loop.h"
#include "support/pixels.h"
#include "support/screen_test.h"
#include "ui/neon_background.h"
#include "ui/neon_button.h"
#include "ui/neon_card.h"
#include "ui/neon_field.h"
#include "ui/neon_icon.h"
#include "ui/neon_logo.h"
#include "ui/neon_spinner.h"
#include "ui/neon_status_badge.h"
#include "ui/power_button.h"
#include "ui/text_style.h"
#include "ui/theme.h"
#include "ui/title_bar.h"

namespace qel {
namespace {

using test::near;
using test::Pixel;

// A "Sign in" button in the middle of the window that counts its taps.
NeonButton* showButton(test::TestWindow& window, int& taps) {
    // The action holds a reference to the caller's counter, so taps has to be alive for every
    // click. Gtk::manage leaves the button to the container that the window puts it in, and the
    // returned pointer is valid only as long as that.
    auto* button = Gtk::manage(new NeonButton("Sign in", [&taps] { ++taps; }));
    button->set_halign(Gtk::ALIGN_CENTER);
    button->set_valign(Gtk::ALIGN_CENTER);
    window.show(button);
    window.settle();
    return button;
}

TEST(NeonButton, UpperCasesItsLabelAndRunsItsActionOnAClick) {
    test::TestWindow window(320, 120);
    int taps = 0;
    auto* button = showButton(window, taps);

    EXPECT_EQ(button->shownLabel(), "SIGN IN");
    EXPECT_TRUE(button->enabled());
    EXPECT_EQ(button->shownColor(), Neon::primary);
    test::click(*button);
    EXPECT_EQ(taps, 1);
}

TEST(NeonButton, WithoutAnActionIsGreyWithoutGlowAndIgnoresClicks) {
    test::TestWindow window(320, 120);
    int taps = 0;
    auto* button = showButton(window, taps);
    // The picture of the enabled button has to be taken now, because the same widget is switched
    // off below and the two pictures are compared at one point.
    auto glowing = window.render();
    // In GTK 3 an allocation is relative to the surrounding GdkWindow, so using it as picture
    // coordinates holds only while no container between the button and the top-level window has a
    // GdkWindow of its own.
    const auto a = button->get_allocation();

    // There is no separate enabled flag to set here: taking the action away is what turns the
    // button grey and makes enabled() false.
    button->setOnTap(nullptr);
    window.settle();
    auto grey = window.render();

    EXPECT_FALSE(button->enabled());
    EXPECT_EQ(button->shownColor(), Neon::muted);
    test::click(*button);
    EXPECT_EQ(taps, 0);

    // The glow lies outside the border: just left of the button there is
    // cyan light while it is enabled, only the window's background after.
    const int x = a.get_x() - 4, y = a.get_y() + a.get_height() / 2;
    // Both pixels come from the same spot, 4 pixels left of the allocation and at half its height,
    // so what differs between them is the glow. Blue and green are compared because cyan consists
    // of those two.
    Pixel lit = test::pixelAt(glowing.get(), x, y), dark = test::pixelAt(grey.get(), x, y);
    EXPECT_GT(lit.b, dark.b + 20);
    EXPECT_GT(lit.g, dark.g + 20);
    EXPECT_TRUE(near(dark, Neon::background, 3));
    // The border itself is grey.
    int greyBorder = test::countPixels(grey.get(), a.get_x(), a.get_y(), 3, a.get_height(),
                                       [](Pixel p) { return near(p, Neon::muted, 30); });
    // The strip is 3 pixels wide and as high as the button, and grey pixels must number more than
    // half the height. With a height of 48 that is at least 25 of 144, which leaves room for
    // rounded corners and a border thinner than the strip.
    EXPECT_GT(greyBorder, a.get_height() / 2);

    // A running operation shows its progress label, in upper case.
    button->setLabel("Signing in...");
    // The label changes while the button has no action, so the upper-casing must not depend on the
    // button being enabled.
    EXPECT_EQ(button->shownLabel(), "SIGNING IN...");
    window.settle();
    window.save("neon_button_disabled");
}

TEST(NeonCard, ATapOnTheCardRunsItsActionButNotATapOnAButtonInIt) {
    test::TestWindow window(360, 200);
    int cardTaps = 0, buttonTaps = 0;
    auto* card = Gtk::manage(new NeonCard(Neon::primary));
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 20));
    auto* text = makeLabel("Frankfurt node", TextStyle{.size = 15});
    box->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    auto* button = Gtk::manage(new NeonButton("Go", [&] { ++buttonTaps; }));
    box->pack_start(*button, Gtk::PACK_SHRINK);
    card->setChild(box);
    card->setOnTap([&] { ++cardTaps; });
    card->set_margin_start(20);
    card->set_margin_end(20);
    card->set_valign(Gtk::ALIGN_CENTER);
    window.show(card);
    window.settle();

    // The label has no action of its own, so a tap on it counts for the card around it.
    test::click(*text);
    EXPECT_EQ(cardTaps, 1);
    test::click(*button);
    EXPECT_EQ(buttonTaps, 1);
    // Still 1 after the tap on the button: the button's click must not also reach the card that
    // contains it.
    EXPECT_EQ(cardTaps, 1);
    // A card without an action ignores taps, as a button does; the count stays at 1 after the next
    // click.
    card->setOnTap(nullptr);
    test::click(*text);
    EXPECT_EQ(cardTaps, 1);
}

// The stylesheet's palette is the one painting code uses: a colour changed
// on one side only would set the widgets apart from what is painted.
TEST(NeonTheme, TheStylesheetsPaletteIsNeons) {
    test::TestWindow window(100, 100);
    auto* probe = Gtk::manage(new Gtk::Box());
    window.show(probe);
    struct Case {
        const char* name;
        Color color;
    };
    // Each pair ties a colour name of the stylesheet to the constant used for painting. A colour
    // that is not listed here is not compared, so a new palette entry needs a line of its own.
    for (const Case& c :
         {Case{"qel_primary", Neon::primary}, Case{"qel_secondary", Neon::secondary},
          Case{"qel_connected", Neon::connected}, Case{"qel_not_connected", Neon::notConnected},
          Case{"qel_muted", Neon::muted}, Case{"qel_surface", Neon::surface}, Case{"qel_error", Neon::error},
          Case{"qel_background", Neon::background}, Case{"qel_upload", Neon::upload}, Case{"qel_white", Neon::white},
          Case{"qel_black", Neon::black}, Case{"qel_background_inner", Neon::backgroundInner},
          Case{"qel_background_middle", Neon::backgroundMiddle}, Case{"qel_background_outer", Neon::backgroundOuter},
          Case{"qel_gradient_start", Neon::gradientStart}, Case{"qel_gradient_middle", Neon::gradientMiddle},
          Case{"qel_gradient_end", Neon::gradientEnd}}) {
        GdkRGBA found{};
        // A name the stylesheet lacks ends the test, since found would then hold no colour to
        // compare. A differing colour is only an EXPECT, so the loop goes on and one run reports
        // every mismatch, each with its name.
        ASSERT_TRUE(gtk_style_context_lookup_color(probe->get_style_context()->gobj(), c.name, &found)) << c.name;
        EXPECT_EQ((Color{found.red, found.green, found.blue, found.alpha}), c.color) << c.name;
    }
}

TEST(NeonStatusBadge, ReadsConnectedInGreenAndNotConnectedInRed) {
    NeonStatusBadge badge(false, true);
    EXPECT_EQ(badge.text(), "NOT CONNECTED");
    EXPECT_EQ(badge.color(), Neon::notConnected);
    // The same badge is switched over rather than built anew, so this covers the change of state
    // as well as the two states. Text and colour are read at once, without a window or a settled
    // layout.
    badge.setConnected(true);
    EXPECT_EQ(badge.text(), "CONNECTED");
    EXPECT_EQ(badge.color(), Neon::connected);
}

// Letter-spaced text with spaces is one line high (Pango 1.50 would have
// GTK measure it two lines high), so badges and buttons keep their height
// whatever their text.
TEST(NeonText, LetterSpacedLabelsWithSpacesStayOneLineHigh) {
    auto height = [](Gtk::Widget& w) {
        // A hidden GTK widget asks for no height at all. Without this call both sides of each
        // comparison below could be 0 and the test would pass without measuring anything.
        w.show_all();
        int minimum = 0, natural = 0;
        w.get_preferred_height(minimum, natural);
        return natural;
    };
    NeonStatusBadge on(true, true), off(false, true);
    // The off badge reads "NOT CONNECTED", with a space, and the other one "CONNECTED", without.
    // If the space made the text break, the off badge would be the higher of the two.
    EXPECT_EQ(height(on), height(off));
    EXPECT_EQ(off.text(), "NOT CONNECTED");
    NeonButton one("Go", [] {}), three("View my order", [] {});
    EXPECT_EQ(height(one), height(three));
    EXPECT_EQ(three.shownLabel(), "VIEW MY ORDER");
    // The spaces that keep such labels on one line are no-break spaces; a
    // screen reader still gets plain ones.
    auto* label = makeLabel("YOUR IP", TextStyle{.size = 10, .letterSpacing = 1});
    EXPECT_NE(std::string(label->get_text()), "YOUR IP");
    EXPECT_EQ(test::accessibleName(*label), "YOUR IP");
    // Setting a new text has to renew the accessible name too; otherwise a screen reader would go
    // on reading "YOUR IP".
    setStyledText(*label, "QEL IP", TextStyle{.size = 10, .letterSpacing = 1});
    EXPECT_EQ(test::accessibleName(*label), "QEL IP");
}

TEST(PowerButton, KeyboardFocusShowsARingAroundIt) {
    test::TestWindow window(160, 160);
    auto* button = Gtk::manage(new PowerButton(46, 2, 26));
    button->setOnPress([] {});
    window.show(button);
    window.settle();
    // A widget has visible focus only when it holds the focus, its window is active and that
    // window shows focus. This call and grab_focus() provide the first two; set_focus_visible()
    // below switches the third.
    test::giveKeyboard(window.window());
    button->grab_focus();
    // White pixels in a band just outside the button's own ring.
    auto ringPixels = [&] {
        // Each measurement lets the window redraw first, so that the picture shows the focus state
        // set just before the call.
        window.settle();
        auto picture = window.render();
        int x = 0, y = 0;
        button->translate_coordinates(window.window(), 0, 0, x, y);
        const int w = button->get_allocated_width(), h = button->get_allocated_height();
        auto white = [](test::Pixel p) { return p.r > 200 && p.g > 200 && p.b > 200; };
        // White pixels in the button's rectangle are subtracted from those in a rectangle 8 pixels
        // larger on each side, which leaves the band around it. For a 46 by 46 button that is 62
        // by 62 less 46 by 46, or 1728 pixels, and the button's own white parts cancel out.
        return test::countPixels(picture.get(), x - 8, y - 8, w + 16, h + 16, white) -
               test::countPixels(picture.get(), x, y, w, h, white);
    };
    window.window().set_focus_visible(false);  // as after a click
    const int unfocused = ringPixels();
    window.window().set_focus_visible(true);  // as after a Tab
    // Without visible focus the comparison below would say nothing about the ring, so the test
    // stops here.
    ASSERT_TRUE(button->has_visible_focus());
    const int focused = ringPixels();
    window.save("power_button_focused");
    EXPECT_GT(focused, unfocused + 40);
}

Gtk::Widget* caption(const std::string& text) {
    auto* label = makeLabel(text, TextStyle{.size = 11, .weight = 600, .color = Neon::muted, .letterSpacing = 2});
    label->set_halign(Gtk::ALIGN_START);
    return label;
}

Gtk::Box* row(int spacing = 28) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, spacing));
    // Aligned to the start, the row keeps its natural width instead of being stretched over the
    // page.
    box->set_halign(Gtk::ALIGN_START);
    return box;
}

NeonCard* card(Color color, const std::string& title, const std::string& text) {
    auto* c = Gtk::manage(new NeonCard(color));
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    box->pack_start(*makeLabel(title, TextStyle{.size = 15, .weight = 700}), Gtk::PACK_SHRINK);
    auto* body = makeLabel(text, TextStyle{.size = 13, .color = Neon::muted});
    body->set_line_wrap(true);
    // Wrapping alone leaves the natural width at that of the whole text on one line. The limit of
    // 22 characters makes the body ask for less, so the four cards fit side by side.
    body->set_max_width_chars(22);
    body->set_xalign(0);
    box->pack_start(*body, Gtk::PACK_SHRINK);
    // The first child is the title. It is aligned as a widget, whereas the body above may fill the
    // width and has its text moved to the left by xalign.
    box->get_children().front()->set_halign(Gtk::ALIGN_START);
    c->setChild(box);
    c->set_size_request(220, -1);
    return c;
}

TEST(NeonComponents, SideBySide) {
    test::TestWindow window(1000, 860);
    auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 18));
    page->set_margin_start(36);
    page->set_margin_end(36);
    page->set_margin_bottom(28);

    auto* bar = Gtk::manage(new TitleBar());
    // No page stack manages this bar, so its back control has to be shown by hand.
    bar->setBackVisible(true);
    bar->addAction(TitleBar::iconButton("refresh-cw", Neon::primary, "Refresh", [] {}));
    bar->addAction(TitleBar::textButton("Log out", Neon::secondary, [] {}));
    page->pack_start(*bar, Gtk::PACK_SHRINK);

    page->pack_start(*caption("LOGO"), Gtk::PACK_SHRINK);
    auto* logos = row(60);
    // The larger logo is kept in a variable because its colours are checked in the picture at the
    // end; the same goes for badgeOn and cyanCard below.
    auto* big = Gtk::manage(new NeonLogo(44));
    logos->pack_start(*big, Gtk::PACK_SHRINK);
    logos->pack_start(*Gtk::manage(new NeonLogo(20)), Gtk::PACK_SHRINK);
    logos->set_margin_start(24);
    page->pack_start(*logos, Gtk::PACK_SHRINK);

    page->pack_start(*caption("BUTTONS"), Gtk::PACK_SHRINK);
    auto* buttons = row(28);
    buttons->set_margin_start(12);
    auto* signIn = Gtk::manage(new NeonButton("Sign in", [] {}));
    buttons->pack_start(*signIn, Gtk::PACK_SHRINK);
    buttons->pack_start(*Gtk::manage(new NeonButton(
                            "Get a premium node", [] {}, Neon::secondary)),
                        Gtk::PACK_SHRINK);
    buttons->pack_start(*Gtk::manage(new NeonButton(
                            "View my order", [] {}, Neon::connected)),
                        Gtk::PACK_SHRINK);
    // The null action gives the disabled look, here with a progress label as during a running
    // sign-in.
    auto* disabled = Gtk::manage(new NeonButton("Signing in...", nullptr));
    buttons->pack_start(*disabled, Gtk::PACK_SHRINK);
    page->pack_start(*buttons, Gtk::PACK_SHRINK);

    page->pack_start(*caption("STATUS BADGES"), Gtk::PACK_SHRINK);
    auto* badges = row(24);
    badges->set_margin_start(12);
    // The four badges cover both values of each constructor flag; the first flag is the connected
    // state.
    auto* badgeOn = Gtk::manage(new NeonStatusBadge(true, true));
    badges->pack_start(*badgeOn, Gtk::PACK_SHRINK);
    badges->pack_start(*Gtk::manage(new NeonStatusBadge(false, true)), Gtk::PACK_SHRINK);
    badges->pack_start(*Gtk::manage(new NeonStatusBadge(true, false)), Gtk::PACK_SHRINK);
    badges->pack_start(*Gtk::manage(new NeonStatusBadge(false, false)), Gtk::PACK_SHRINK);
    page->pack_start(*badges, Gtk::PACK_SHRINK);

    page->pack_start(*caption("CARDS"), Gtk::PACK_SHRINK);
    auto* cards = row(20);
    cards->set_margin_start(12);
    auto* cyanCard = card(Neon::primary, "No QEL node yet", "Start with a free trial node.");
    cards->pack_start(*cyanCard, Gtk::PACK_SHRINK);
    cards->pack_start(*card(Neon::secondary, "Premium", "Your own dedicated node."), Gtk::PACK_SHRINK);
    cards->pack_start(*card(Neon::connected, "Connected", "Traffic flows through the node."), Gtk::PACK_SHRINK);
    cards->pack_start(*card(Neon::notConnected, "Trial ended", "Order a node to keep going."), Gtk::PACK_SHRINK);
    page->pack_start(*cards, Gtk::PACK_SHRINK);

    page->pack_start(*caption("FIELDS, POWER, PROGRESS, ICONS"), Gtk::PACK_SHRINK);
    auto* misc = row(28);
    misc->set_margin_start(12);
    auto* fields = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    auto* user = Gtk::manage(new NeonField("Username"));
    user->setText("alice");
    auto* password = Gtk::manage(new NeonField("Password", true));
    password->setText("secret");
    fields->pack_start(*user, Gtk::PACK_SHRINK);
    fields->pack_start(*password, Gtk::PACK_SHRINK);
    fields->set_size_request(260, -1);
    misc->pack_start(*fields, Gtk::PACK_SHRINK);
    auto* power = Gtk::manage(new PowerButton(110, 3, 48));
    power->setOnPress([] {});
    misc->pack_start(*power, Gtk::PACK_SHRINK);
    auto* busy = Gtk::manage(new PowerButton(46, 2, 26));
    busy->setColor(Neon::secondary);
    busy->setSpinning(true);
    misc->pack_start(*busy, Gtk::PACK_SHRINK);
    auto* on = Gtk::manage(new PowerButton(46, 2, 26));
    on->setColor(Neon::connected);
    misc->pack_start(*on, Gtk::PACK_SHRINK);
    misc->pack_start(*Gtk::manage(new NeonSpinner(24, 2.5, Neon::primary)), Gtk::PACK_SHRINK);
    auto* icons = Gtk::manage(new Gtk::Grid());
    icons->set_row_spacing(10);
    icons->set_column_spacing(10);
    const char* names[] = {"shield",   "store",       "receipt-text", "user",          "globe",   "arrow-down",
                           "arrow-up", "credit-card", "wifi-off",     "external-link", "log-out", "check"};
    int i = 0;
    for (const char* name : names) {
        // Six icons go in a row: the index modulo 6 is the column and the index divided by 6 the
        // row. "wifi-off" has index 8 and lands in column 2 of row 1. Even indexes are primary,
        // odd ones secondary.
        icons->attach(*Gtk::manage(new NeonIcon(name, 22, i % 2 ? Neon::secondary : Neon::primary)), i % 6, i / 6);
        ++i;
    }
    const char* social[] = {"google", "apple", "microsoft", "facebook", "yahoo"};
    const Color socialTint[] = {Neon::white, Neon::white, Neon::white, Color::hex(0x1877F2), Color::hex(0xB57BFF)};
    for (int s = 0; s < 5; ++s) {
        // Index 2, "microsoft", gets no tint, so its entry in socialTint only keeps the two arrays
        // in step. The twelve icons above fill rows 0 and 1, so these go in row 2; more names
        // above would run into them.
        auto* icon = Gtk::manage(new NeonIcon(std::string("social/") + social[s] + ".svg", 20,
                                              s == 2 ? std::nullopt : std::optional<Color>(socialTint[s])));
        icons->attach(*icon, s, 2);
    }
    misc->pack_start(*icons, Gtk::PACK_SHRINK);
    page->pack_start(*misc, Gtk::PACK_SHRINK);

    window.show(Gtk::manage(new NeonBackground(page)));
    password->entry().grab_focus();
    // Taking the focus selects an entry's whole text by default. The empty selection clears that,
    // so the picture shows a focused field without a highlight.
    password->entry().select_region(0, 0);
    window.settle(300);
    // The saved image and all the pixel checks below use this one rendering, so a failed check can
    // be looked up in the saved picture.
    auto shot = window.render();
    test::saveImage(shot.get(), "components");

    // The background is the violet gradient, not black: brighter at the top
    // centre than at the corners.
    Pixel top = test::pixelAt(shot.get(), 500, 129), corner = test::pixelAt(shot.get(), 2, 858);
    // Red plus blue measures how violet a pixel is. The first point is at half the window's width
    // of 1000, the second 2 pixels from the left and bottom edges; an evenly coloured background
    // would fail the second comparison.
    EXPECT_GT(top.r + top.b, 60);
    EXPECT_GT(top.r + top.b, corner.r + corner.b + 30);
    // The logo's letters run from cyan to purple.
    auto logo = big->get_allocation();
    // Only the first quarter of the logo's width is searched for cyan, and only the last quarter
    // for purple. With a width of 200 those are columns 0 to 49 and 150 to 199, so a logo in a
    // single colour fails one of the two.
    int cyanish = test::countPixels(shot.get(), logo.get_x(), logo.get_y(), logo.get_width() / 4, logo.get_height(),
                                    [](Pixel p) { return p.b > 200 && p.g > 180 && p.r < 90; });
    int purplish =
        test::countPixels(shot.get(), logo.get_x() + logo.get_width() * 3 / 4, logo.get_y(), logo.get_width() / 4,
                          logo.get_height(), [](Pixel p) { return p.r > 130 && p.b > 200 && p.g < 120; });
    EXPECT_GT(cyanish, 20);
    EXPECT_GT(purplish, 20);
    // The connected badge is green, its border included.
    auto badge = badgeOn->get_allocation();
    int green = test::countPixels(shot.get(), badge.get_x(), badge.get_y(), badge.get_width(), badge.get_height(),
                                  [](Pixel p) { return near(p, Neon::connected, 40); });
    EXPECT_GT(green, 40);
    // The cyan card has a cyan border.
    auto c = cyanCard->get_allocation();
    // The middle of the top edge is clear of the rounded corners. Cyan has far more blue than red,
    // so comparing these two channels tells the border from a white or grey one.
    Pixel border = test::pixelAt(shot.get(), c.get_x() + c.get_width() / 2, c.get_y());
    EXPECT_GT(border.b, border.r + 40);
}

}  // namespace
}  // namespace qel
