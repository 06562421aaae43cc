// FlagBadge: which picture it chooses, fetching from a fake flag image
// service on 127.0.0.1, and how the badges and place views look.

#include "screens/flag_badge.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/grid.h>

#include "core/clock.h"
#include "core/settings.h"
#include "screens/geo_place.h"
#include "support/fake_service.h"
#include "support/loop.h"
#include "support/screen_test.h"
#include "ui/neon_background.h"
#include "ui/neon_card.h"
#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {
namespace {

using Source = FlagBadge::Source;
using test::Pixel;

// A small PNG flag: white with a red disc (Japan).
std::string japanPng() {
    // The disc's centre (80, 53.5) is the exact middle of the 160 by 107 surface, so the
    // screenshot test can look for red at the centre of the badge that shows this picture.
    CairoSurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 160, 107));
    CairoPtr cr(cairo_create(s.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_set_source_rgb(cr.get(), 0xBC / 255.0, 0, 0x2D / 255.0);
    cairo_arc(cr.get(), 80, 53.5, 32, 0, 2 * M_PI);
    cairo_fill(cr.get());
    std::string png;
    cairo_surface_write_to_png_stream(
        s.get(),
        [](void* out, const unsigned char* data, unsigned length) {
            // Cairo may hand over the PNG in several pieces, so each call appends. The lambda has
            // to stay without captures to convert to cairo's plain function pointer; the string
            // reaches it through the void pointer instead.
            static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    return png;
}

struct FlagService : ::testing::Test {
    FlagService() {
        // Set before the reload, so that the reload finds the fake's address. A badge made earlier
        // than this could not be expected to ask the fake.
        setenv("QEL_FLAG_URL", flags.baseUrl().c_str(), 1);
        Settings::reload();
        flags.on("GET", "/w160/jp.png", test::Reply{200, japanPng(), "image/png"});
    }
    test::FakeService flags;
};

// The two badges write the code as JP and jp, and one request has to serve both, so the kept
// picture must be found whatever the case of the code.
TEST_F(FlagService, FetchesAnUnshippedFlagOnceAndKeepsItForTheRun) {
    EXPECT_EQ(FlagBadge::serviceUrl("jp"), flags.baseUrl() + "/w160/jp.png");
    FlagBadge first("JP", 64);
    EXPECT_FALSE(first.showsImage());  // the globe while the picture arrives
    ASSERT_TRUE(test::runUntil([&] { return first.showsImage(); }, 5000));
    FlagBadge second("jp", 40);
    // No loop runs between making this badge and the check, so the kept picture must be there from
    // construction, without a globe first.
    EXPECT_TRUE(second.showsImage());
    EXPECT_EQ(flags.requests("GET", "/w160/jp.png").size(), 1u);

    // A shipped flag never asks the service.
    FlagBadge us("US", 64);
    // The result is left unused because the next line checks the same thing and reports it.
    test::runUntil([&] { return us.showsImage(); }, 5000);
    EXPECT_TRUE(us.showsImage());
    // Counted over all paths, so a request for the US flag would show here; the one allowed is
    // Japan's from above.
    EXPECT_EQ(flags.requests().size(), 1u);
}

TEST_F(FlagService, AFailedFetchShowsTheGlobeAndIsTriedAgainLater) {
    // Two ways to fail: an error status, and a 200 that claims to be a PNG but whose body cannot
    // be decoded as one.
    flags.on("GET", "/w160/br.png", test::Reply::text(404, "no"));
    flags.on("GET", "/w160/xx.png", test::Reply{200, "<html>not a picture</html>", "image/png"});
    FlagBadge missing("BR", 64), broken("XX", 64);
    ASSERT_TRUE(flags.waitForRequests(2));
    // A request seen by the service is not yet an answer handled by the badge. The extra 100 ms
    // lets both answers arrive, or the checks below would pass merely because nothing had come
    // back.
    test::runFor(100);
    EXPECT_FALSE(missing.showsImage());
    EXPECT_FALSE(broken.showsImage());
    FlagBadge again("br", 64);
    ASSERT_TRUE(flags.waitForRequests(3));
    // One request came from the first badge and one from the second, though the code is now in
    // lower case: a failure is not kept the way a fetched picture is. The third request of the
    // total is the one for xx.
    EXPECT_EQ(flags.requests("GET", "/w160/br.png").size(), 2u);
}

// Each view gets the same server address, even where the given place names another. What differs
// is the place: with nullopt the view starts a lookup, with a place it shows that at once.
GeoPlace* placeView(const std::string& fallback, std::optional<GeoInfo> geo, int flagWidth, bool large) {
    return Gtk::manage(new GeoPlace(GeoPlace::Inputs{"203.0.113.7", std::move(geo), fallback, flagWidth, large}));
}

Gtk::Widget* labelled(const std::string& text, Gtk::Widget* widget) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
    auto* caption = makeLabel(text, TextStyle{.size = 11, .weight = 600, .color = Neon::muted, .letterSpacing = 2});
    caption->set_halign(Gtk::ALIGN_START);
    box->pack_start(*caption, Gtk::PACK_SHRINK);
    box->pack_start(*widget, Gtk::PACK_SHRINK);
    return box;
}

TEST_F(FlagService, Screenshot) {
    // Lookups that never answer keep "Locating..." on screen; answered ones
    // come from the fake.
    std::vector<Future<std::optional<GeoInfo>>> answers;
    GeoPlace::setLookupForTests([&](std::string) {
        answers.emplace_back();
        // The future is a parameter and not a capture because a coroutine keeps its parameters in
        // its own frame, while the captures would go with this temporary lambda as soon as the
        // call returns. The copy shares its answer with the element in the vector, so resolving
        // that element ends the wait.
        return [](Future<std::optional<GeoInfo>> f) -> Task<std::optional<GeoInfo>> {
            co_return co_await f;
        }(answers.back());
    });
    VirtualClock clock;
    // Installed before any GeoPlace is made, so that the waits between lookups pass by advance()
    // below and not in real time.
    Clock::install(&clock);

    test::TestWindow window(760, 620);
    auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 26));
    page->set_margin_start(40);
    page->set_margin_end(40);
    page->set_margin_top(36);

    auto* badges = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 40));
    auto* us = Gtk::manage(new FlagBadge("us", 64));
    auto* jp = Gtk::manage(new FlagBadge("JP", 64));
    auto* globe = Gtk::manage(new FlagBadge(std::nullopt, 64));
    badges->pack_start(*labelled("SHIPPED", us), Gtk::PACK_SHRINK);
    badges->pack_start(*labelled("FETCHED", jp), Gtk::PACK_SHRINK);
    badges->pack_start(*labelled("GLOBE", globe), Gtk::PACK_SHRINK);
    auto* small = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 22));
    for (const char* code : {"ca", "fr", "de", "gb", "pl", "it", "sg", "au", "in"})
        small->pack_start(*Gtk::manage(new FlagBadge(std::string(code), 40)), Gtk::PACK_SHRINK);
    badges->pack_start(*labelled("ALL SHIPPED, 40 WIDE", small), Gtk::PACK_SHRINK);
    page->pack_start(*badges, Gtk::PACK_SHRINK);

    auto card = [](Gtk::Widget* content) {
        auto* c = Gtk::manage(new NeonCard(Neon::primary));
        c->setChild(content);
        return c;
    };
    auto* grid = Gtk::manage(new Gtk::Grid());
    grid->set_row_spacing(22);
    grid->set_column_spacing(22);
    grid->set_column_homogeneous(true);
    // The order of creation matters: this is the first view without a place, so its lookup is
    // answers[0]. The next one without a place, fallback, gets answers[1], and the views with a
    // place add nothing.
    auto* locating = placeView("Home node", std::nullopt, 64, true);
    auto* withCity = placeView("Home node", GeoInfo{"203.0.113.7", "DE", "Germany", "Frankfurt am Main"}, 64, true);
    auto* noCity = placeView("Home node", GeoInfo{"203.0.113.8", "SG", "Singapore", ""}, 64, true);
    auto* fallback = placeView("Home node", std::nullopt, 64, true);
    auto* smallPlace = placeView("Work", GeoInfo{"203.0.113.9", "US", "United States", "Ashburn"}, 40, false);
    auto* fetched = placeView("Tokyo node", GeoInfo{"203.0.113.10", "JP", "Japan", "Tokyo"}, 40, false);
    grid->attach(*labelled("LOCATING", card(locating)), 0, 0);
    grid->attach(*labelled("WITH CITY", card(withCity)), 1, 0);
    grid->attach(*labelled("WITHOUT CITY", card(noCity)), 0, 1);
    grid->attach(*labelled("NOT FOUND: FALLBACK", card(fallback)), 1, 1);
    grid->attach(*labelled("SMALL (CONNECT CARD)", card(smallPlace)), 0, 2);
    grid->attach(*labelled("SMALL, FETCHED FLAG", card(fetched)), 1, 2);
    page->pack_start(*grid, Gtk::PACK_SHRINK);

    // The fetched flag first: virtual time running on would end its request.
    ASSERT_TRUE(test::runUntil([&] { return jp->showsImage() && us->showsImage(); }));
    // The fallback view's three lookups find nothing.
    for (int i = 0; i < 3; ++i) {
        // For i = 0, 1, 2 this reaches answers 1, 2 and 3: the fallback view's first lookup and
        // its two retries. The size is checked first because each entry exists only once the
        // previous round has brought the retry about.
        ASSERT_GT(answers.size(), std::size_t(1 + i));
        answers[1 + i].resolve(std::nullopt);
        // The same step also has to carry the view past its first, differently named wait, so the
        // loop counts on kFirstRetryMs being no longer than kSecondRetryMs.
        clock.advance(GeoPlace::kSecondRetryMs);
    }
    window.show(Gtk::manage(new NeonBackground(page)));
    window.settle(100);
    auto shot = window.render();
    test::saveImage(shot.get(), "geo_place_and_flags");
    GeoPlace::setLookupForTests(nullptr);
    Clock::install(nullptr);

    // Made with the same inputs as the fallback view, it differs only in that its lookup was left
    // unanswered.
    EXPECT_EQ(locating->countryText(), "Locating...");
    EXPECT_EQ(fallback->countryText(), "Home node");
    EXPECT_EQ(withCity->cityText(), "Frankfurt am Main");

    // Gives a widget's middle in window coordinates, which are the ones the saved picture is read
    // with.
    auto centreOf = [&](Gtk::Widget& w) {
        int x = 0, y = 0;
        w.translate_coordinates(window.window(), w.get_allocated_width() / 2, w.get_allocated_height() / 2, x, y);
        return std::pair{x, y};
    };
    // The fetched flag has its red disc in the middle; the globe is cyan on
    // the dark surface; the US flag shows its blue canton top left.
    auto [jx, jy] = centreOf(*jp);
    EXPECT_TRUE(test::near(test::pixelAt(shot.get(), jx, jy), Color::hex(0xBC002D), 50));
    auto [gx, gy] = centreOf(*globe);
    // Counting over a 24 by 24 square, 576 pixels, and asking for just over 20 keeps the check
    // independent of exactly which pixels the globe's drawing touches.
    int cyan = test::countPixels(shot.get(), gx - 12, gy - 12, 24, 24,
                                 [](Pixel p) { return test::near(p, Neon::primary, 70); });
    EXPECT_GT(cyan, 20);
    // With the badge 64 wide, this point lies 12 pixels in from its left edge and outside the
    // square counted above, where the background should show.
    EXPECT_TRUE(test::near(test::pixelAt(shot.get(), gx - 20, gy + 14), Neon::surface, 40));
    auto [ux, uy] = centreOf(*us);
    // This is 14 pixels in from the left edge and 10 above the middle. Blue must exceed red by
    // more than 30, which neither a white pixel, with equal channels, nor a red stripe can meet.
    Pixel canton = test::pixelAt(shot.get(), ux - 18, uy - 10);
    EXPECT_GT(canton.b, canton.r + 30);
    // The frame: the gradient's cyan at the badge's left edge, purple at its right.
    const int fw = 64, fh = FlagBadge::heightFor(64);
    // Half of 64 is 32, so the badge spans gx - 32 to gx + 31. The samples at gx - 31 and gx + 30
    // each lie one pixel inside the edge, clear of the outermost column.
    EXPECT_TRUE(test::near(test::pixelAt(shot.get(), gx - fw / 2 + 1, gy), Neon::gradientStart, 60));
    EXPECT_TRUE(test::near(test::pixelAt(shot.get(), gx + fw / 2 - 2, gy), Neon::gradientEnd, 60));
    (void)fh;
}

}  // namespace
}  // namespace qel
