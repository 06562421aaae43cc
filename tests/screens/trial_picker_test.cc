// The trial picker against the fake service and fake geolocation services
// on 127.0.0.1, opened as a page over a first page in a real window: the
// grid's layout, the tiles' places, picking, the failure and 404 roads,
// back while a start runs, and the way to the Nodes tab.

#include "screens/trial_picker.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <set>

#include "core/clock.h"
#include "core/settings.h"
#include "screens/flag_badge.h"
#include "screens/home_shell.h"
#include "screens/trial_grid.h"
#include "screens/trial_tile.h"
#include "service/api.h"
#include "support/fake_service.h"
#include "support/loop.h"
#include "support/screen_test.h"
#include "support/service_env.h"
#include "ui/app_scaffold.h"
#include "ui/neon_button.h"
#include "ui/theme.h"
#include "ui/title_bar.h"
#include "web/web_page_screen.h"
#include "web/web_tab.h"
#include "widget_probe.h"

namespace qel {
namespace {

// Offers are fetched with GET from this path and a trial is started with POST to the one below. A
// test that scripts neither gets a 404 for both.
const char* kOffersPath = "/wp-json/qel/v1/trial-locations";
const char* kStartPath = "/wp-json/qel/v1/trial";

// Six places the service sends with their countries.
const char* kSixPlaces = R"json({"days": "5", "locations": [
  {"id": "fra-1", "name": "Frankfurt", "ip": "203.0.113.10", "country_code": "de", "country": "Germany", "city": "Frankfurt am Main"},
  {"id": "par-1", "name": "Paris", "ip": "203.0.113.11", "country_code": "FR", "country": "France"},
  {"id": "lon-1", "name": "London", "ip": "203.0.113.12", "country_code": "GB", "country": "United Kingdom"},
  {"id": "nyc-1", "name": "New York", "ip": "203.0.113.13", "country_code": "US", "country": "United States"},
  {"id": "sgp-1", "name": "Singapore", "ip": "203.0.113.14", "country_code": "SG", "country": "Singapore"},
  {"id": "tor-1", "name": "Toronto (Canada East)", "ip": "203.0.113.15", "country_code": "CA", "country": "Canada"}
]})json";

// The country code doubles as the country's name and the city stays empty, which is enough for a
// layout test. The location comes with its place already filled in.
TrialLocation placed(std::string id, std::string name, std::string code) {
    return TrialLocation{std::move(id), std::move(name), "203.0.113.9", GeoInfo{"203.0.113.9", code, code, ""}};
}

// The widths sit on both sides of each limit. The expected counts agree with width / 160 rounded
// down and held between 2 and 6: 479 gives 2, 480 gives 3, 959 gives 5, 960 gives 6, and 1600
// would give 10 but stays at 6.
TEST(TrialGridLayout, ColumnsTileShapeAndGapsFollowTheWidth) {
    struct Case {
        int width, columns;
    } cases[] = {{0, 2}, {300, 2}, {479, 2}, {480, 3}, {800, 5}, {959, 5}, {960, 6}, {1600, 6}};
    for (const auto& c : cases) EXPECT_EQ(TrialGrid::columnsFor(c.width), c.columns) << c.width;

    for (int width : {300, 800, 1600}) {
        test::TestWindow window(width, 900);
        auto* grid = Gtk::manage(new TrialGrid());
        // Keeps the grid at its own height; filling the window's 900 pixels would mix stretching
        // into the measured tile heights and gaps.
        grid->set_valign(Gtk::ALIGN_START);
        // Seven tiles are one more than the largest column count, so there is a second row at
        // every width and the tile at index `columns` exists.
        for (int i = 0; i < 7; ++i) grid->add(*Gtk::manage(new TrialTile(placed(std::to_string(i), "Place", "DE"))));
        window.show(grid);
        window.settle(10);
        // The column count below is worked out from the requested width, so the test is
        // meaningless if the window gave the grid another one.
        ASSERT_EQ(grid->get_allocated_width(), width);
        const int columns = TrialGrid::columnsFor(width);
        EXPECT_EQ(grid->columns(), columns);
        // Sets of distinct left and top edges: their sizes are the numbers of columns and rows
        // actually laid out.
        std::set<int> xs, ys;
        for (auto* tile : grid->tiles()) {
            const auto a = tile->get_allocation();
            xs.insert(a.get_x());
            ys.insert(a.get_y());
            // The height is cut to whole pixels, not rounded: a tile 151 wide gives 125.83 and
            // must be 125 high.
            EXPECT_EQ(a.get_height(), int(a.get_width() / 1.2)) << width;
        }
        EXPECT_EQ(int(xs.size()), columns) << width;
        const auto first = grid->tiles()[0]->get_allocation(), second = grid->tiles()[1]->get_allocation();
        EXPECT_EQ(second.get_x() - (first.get_x() + first.get_width()), TrialGrid::kGap) << width;
        // The first tile of the second row, directly under tile 0, so the difference of their
        // edges is the vertical gap.
        const auto below = grid->tiles()[std::size_t(columns)]->get_allocation();
        EXPECT_EQ(below.get_y() - (first.get_y() + first.get_height()), TrialGrid::kGap) << width;
        // Rows are the tile count divided by the columns, rounded up: 7 tiles make 4 rows in 2
        // columns, and 2 rows in 5 or 6 columns.
        EXPECT_EQ(int(ys.size()), (7 + columns - 1) / columns) << width;
    }
}

// A first page (where the home shell would be) with the picker opened over it.
struct PickerTest : ::testing::Test {
    // The order matters: the environment is set before Settings::reload() so that the reload can
    // see it, and the virtual clock is installed before any picker is opened.
    PickerTest() : window(460, 760), scaffold(Gtk::manage(new AppScaffold())), env(service) {
        // Geo keeps its disk cache in the temporary directory: a private one.
        char dir[] = "/tmp/qel-picker-test-XXXXXX";
        // g_mkdtemp fills in the local array and returns that same array, so the path is copied
        // into a member for the destructor to use.
        tmp = g_mkdtemp(dir);
        setenv("TMPDIR", tmp.c_str(), 1);
        // The lookup services and the flag source all lead to one fake, so geo.requests() counts
        // every lookup whichever service it was meant for.
        for (const char* name : {"QEL_GEOJS_URL", "QEL_IPWHO_URL", "QEL_IPINFO_URL", "QEL_IPAPI_URL",
                                 "QEL_COUNTRY_IS_URL", "QEL_FLAG_URL"})
            setenv(name, geo.baseUrl().c_str(), 1);
        Settings::reload();
        env.signIn("picker-test-token");
        Clock::install(&clock);
        root = Gtk::manage(new Gtk::Box());
        scaffold->pages().setRoot(root);
        window.show(scaffold);
        window.settle(10);
    }
    // The scaffold and its pages are taken out of the window while the virtual clock is still
    // installed. The clock is then uninstalled, because it is a member and would otherwise stay
    // registered after its destruction.
    ~PickerTest() override {
        window.show(Gtk::manage(new Gtk::Box()));
        Clock::install(nullptr);
        const std::string rm = "rm -rf '" + tmp + "'";
        (void)!system(rm.c_str());
    }

    void offer(const std::string& json) { service.on("GET", kOffersPath, test::Reply::json(200, json)); }
    // Pushes a new picker and keeps the future that its closing completes. A second call in the
    // same test replaces both picker and result, so closed() then speaks of the newer page.
    TrialPickerScreen& open() {
        picker = Gtk::manage(new TrialPickerScreen());
        result = share(scaffold->pages().pushFor<std::string>(picker));
        window.settle(10);
        return *picker;
    }
    // Waits until the picker shows something other than its busy indicator.
    bool loaded() {
        const bool done = test::runUntil([&] { return picker->shownBody() != TrialPickerScreen::Body::Busy; });
        // Gives the new body time to be laid out and drawn, since the tests click at the places
        // where its widgets are on screen.
        window.settle(10);
        return done;
    }
    bool closed() {
        return test::runUntil([&] { return result.done(); });
    }

    // Declared first and so destroyed last, after the services, the window and the environment.
    VirtualClock clock;
    // Must stay ahead of env, which is constructed from it.
    test::FakeService service;
    test::FakeService geo;
    test::TestWindow window;
    AppScaffold* scaffold;
    test::ServiceEnv env;
    std::string tmp;
    Gtk::Box* root;
    // Set by open(). The page stack holds the managed widget, so don't count on this pointer once
    // the page has closed.
    TrialPickerScreen* picker = nullptr;
    // Not done while the page is open. It ends with the place's name after a successful pick and
    // with nullopt when the page closes any other way.
    Future<std::optional<std::string>> result;
};

TEST_F(PickerTest, SixPlacesShowTheirFlagsAtOnce) {
    // The answer is held back so that the busy indicator can be checked before the grid replaces
    // it.
    service.on("GET", kOffersPath, test::Reply::json(200, kSixPlaces).after(1000));
    auto& p = open();
    EXPECT_EQ(p.shownBody(), TrialPickerScreen::Body::Busy);
    ASSERT_TRUE(loaded());
    ASSERT_EQ(p.shownBody(), TrialPickerScreen::Body::Grid);
    EXPECT_EQ(service.lastRequest("GET", kOffersPath).header("Authorization"), "Bearer picker-test-token");
    auto texts = test::labelTexts(p);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Start free trial"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "CHOOSE YOUR TRIAL LOCATION"), texts.end());
    // The offer sends the number of days as the string "5", and the sentence must still come out
    // right.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Free for 5 days, one device."), texts.end());

    auto tiles = p.tiles();
    ASSERT_EQ(tiles.size(), 6u);
    // In the order of the offer. The first code arrives as "de" and must be held in capitals.
    const char* codes[] = {"DE", "FR", "GB", "US", "SG", "CA"};
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        ASSERT_TRUE(tiles[i]->place()) << i;
        EXPECT_EQ(tiles[i]->place()->code, codes[i]);
        EXPECT_EQ(tiles[i]->flag().source(), FlagBadge::Source::Shipped);
        EXPECT_EQ(tiles[i]->accent(), Neon::primary);
        EXPECT_TRUE(tiles[i]->hasAction());
    }
    EXPECT_EQ(test::accessibleName(*tiles[0]), "Start free trial in Frankfurt");
    window.settle(50);
    window.save("trial_grid");
    // The places came with the offer: nobody was asked where they are.
    EXPECT_TRUE(geo.requests().empty());
}

TEST_F(PickerTest, APlaceTheServiceDidNotSendIsLookedUpOnceAndKept) {
    // Three cases in one offer: London comes without a country and can be looked up, Atlantis
    // cannot be found, and Paris brings a country code, so it needs no lookup.
    offer(R"({"locations": [
      {"id": "lon-2", "name": "London", "ip": "192.0.2.80"},
      {"id": "nowhere", "name": "Atlantis", "ip": "192.0.2.99"},
      {"id": "par-1", "name": "Paris", "ip": "203.0.113.11", "country_code": "FR"}]})");
    // One service knows London, later (late enough that a slow start of
    // the screen under a sanitizer is over first); nobody knows Atlantis.
    geo.on(
        "GET", "/192.0.2.80",
        test::Reply::json(200, R"({"country_code": "GB", "country": "United Kingdom", "city": "London"})").after(2000));
    auto& p = open();
    ASSERT_TRUE(loaded());
    auto tiles = p.tiles();
    ASSERT_EQ(tiles.size(), 3u);
    // The globe meanwhile.
    EXPECT_FALSE(tiles[0]->place());
    EXPECT_EQ(tiles[0]->flag().source(), FlagBadge::Source::Fallback);
    ASSERT_TRUE(test::runUntil([&] { return tiles[0]->place().has_value(); }));
    EXPECT_EQ(tiles[0]->place()->code, "GB");
    EXPECT_EQ(tiles[0]->flag().source(), FlagBadge::Source::Shipped);

    // Atlantis: the lookup's three attempts find nothing; the globe stays.
    for (int i = 0; i < 60 && geo.requests().size() < 16; ++i) {
        // Virtual time lets the pauses between attempts pass, and the short real wait lets the
        // requests and answers travel. Sixty passes, 30 virtual seconds, are the limit if the
        // request count isn't reached.
        clock.advance(500);
        test::runFor(20);
    }
    // Lets any leftover attempt happen now; one made after the count is taken below would look as
    // if the failed pick had caused it.
    clock.advance(10000);
    test::runFor(50);
    EXPECT_FALSE(tiles[1]->place());
    EXPECT_EQ(tiles[1]->flag().source(), FlagBadge::Source::Fallback);

    // A pick that fails redraws the grid; the tiles keep their places and
    // nobody is asked again.
    const auto asked = geo.requests().size();
    service.on("POST", kStartPath, test::Reply::json(500, R"({"error": "No capacity."})"));
    test::click(*tiles[2]);
    ASSERT_TRUE(test::runUntil([&] { return !p.picking(); }));
    // Compares pointers: the grid must keep the same tile objects, not build equal new ones, as
    // the places found so far are read from them.
    EXPECT_EQ(p.tiles(), tiles);
    EXPECT_EQ(tiles[0]->place()->code, "GB");
    EXPECT_EQ(geo.requests().size(), asked);
    // Paris came with its country code, so its address must not appear in any lookup.
    for (const auto& r : geo.requests()) EXPECT_EQ(r.path.find("203.0.113.11"), std::string::npos);
}

TEST_F(PickerTest, APickClosesThePageWithThePlaceAndASecondTapDoesNothing) {
    offer(kSixPlaces);
    // The delay keeps the start running during the checks and the second tap. The answer's place
    // differs from the tile's name, "Frankfurt", so the result shows which of the two was used.
    service.on("POST", kStartPath, test::Reply::json(200, R"({"location": "Frankfurt am Main"})").after(400));
    auto& p = open();
    ASSERT_TRUE(loaded());
    auto tiles = p.tiles();
    test::click(*tiles[0]);
    // picking() holds the location's id, the same value the start request sends as "server".
    EXPECT_EQ(p.picking(), std::optional<std::string>("fra-1"));
    EXPECT_TRUE(tiles[0]->busy());
    EXPECT_EQ(tiles[0]->accent(), Neon::secondary);
    EXPECT_EQ(test::accessibleName(*tiles[0]), "Setting up free trial in Frankfurt");
    auto texts = test::labelTexts(*tiles[0]);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Setting up..."), texts.end());
    for (std::size_t i = 1; i < tiles.size(); ++i) {
        EXPECT_FALSE(tiles[i]->hasAction());
        EXPECT_FALSE(tiles[i]->busy());
    }
    window.save("trial_grid_picking");

    // Tapped while the first start is still unanswered: the pick must not move, and only one POST
    // may reach the service.
    test::click(*tiles[1]);
    EXPECT_EQ(p.picking(), std::optional<std::string>("fra-1"));
    ASSERT_TRUE(closed());
    EXPECT_EQ(result.get(), std::optional<std::string>("Frankfurt am Main"));
    const auto starts = service.requests("POST", kStartPath);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].body, R"({"server":"fra-1"})");
    EXPECT_EQ(scaffold->pages().depth(), 1u);
}

TEST_F(PickerTest, AnEmptyPlaceClosesWithTheLocationsNameAndTheKeyboardPicksToo) {
    offer(kSixPlaces);
    // The answer succeeds but names no place, so the page must fall back on the name from the
    // offer.
    service.on("POST", kStartPath, test::Reply::json(200, R"({"ok": true})"));
    auto& p = open();
    ASSERT_TRUE(loaded());
    // From the keyboard: from the page, Tab reaches the back control, then
    // the tiles in order; Enter picks.
    test::giveKeyboard(window.window());
    // Starts from the page itself, so that the first Tab lands on the page's first stop.
    scaffold->pages().get_visible_child()->grab_focus();
    test::pressKey(window.window(), GDK_KEY_Tab);
    EXPECT_EQ(window.window().get_focus(), &p.titleBar().backButton());
    EXPECT_EQ(test::accessibleName(p.titleBar().backButton()), "Back");
    test::pressKey(window.window(), GDK_KEY_Tab);
    EXPECT_EQ(window.window().get_focus(), p.tiles()[0]);
    test::pressKey(window.window(), GDK_KEY_Tab);
    ASSERT_EQ(window.window().get_focus(), p.tiles()[1]);
    test::pressKey(window.window(), GDK_KEY_Return);
    ASSERT_TRUE(closed());
    EXPECT_EQ(result.get(), std::optional<std::string>("Paris"));
}

TEST_F(PickerTest, AFailedStartIsANoticeAndTheGridReactsAgain) {
    offer(kSixPlaces);
    service.on("POST", kStartPath, test::Reply::json(503, R"({"error": "No free trial nodes in Paris right now."})"));
    auto& p = open();
    ASSERT_TRUE(loaded());
    test::click(*p.tiles()[1]);
    ASSERT_TRUE(test::runUntil([&] { return !p.picking(); }));
    EXPECT_EQ(scaffold->notices().text(), "No free trial nodes in Paris right now.");
    // Every tile is checked, not just the picked one, because a pick takes the action away from
    // the others too.
    for (auto* tile : p.tiles()) {
        EXPECT_TRUE(tile->hasAction());
        EXPECT_FALSE(tile->busy());
    }
    EXPECT_FALSE(result.done());

    // No answer at all: the service is gone.
    {
        // The fake lives only for this block. Afterwards the environment still points at its
        // address, where nothing answers.
        test::FakeService gone;
        env.use(gone);
    }
    test::click(*p.tiles()[2]);
    ASSERT_TRUE(test::runUntil([&] { return !p.picking(); }));
    EXPECT_EQ(scaffold->notices().text(), "Network error. Please try again.");
    EXPECT_TRUE(p.tiles()[2]->hasAction());
}

TEST_F(PickerTest, BackWhileATrialStartsLeavesTheAnswerUnheard) {
    offer(kSixPlaces);
    // The delay leaves time to go back before the failure arrives; its text is what a wrongly
    // shown notice would contain.
    service.on("POST", kStartPath, test::Reply::json(503, R"({"error": "Too late."})").after(300));
    auto& p = open();
    ASSERT_TRUE(loaded());
    test::click(*p.tiles()[0]);
    ASSERT_TRUE(p.picking());
    test::click(p.titleBar().backButton());
    ASSERT_TRUE(closed());
    EXPECT_EQ(result.get(), std::nullopt);
    // The answer arrives after the page went: no notice, nothing else.
    ASSERT_TRUE(service.waitForRequests(2));
    // Outlasts the 300 ms delay of the start's answer. The two requests awaited above are the
    // offers and the start.
    test::runFor(600);
    EXPECT_EQ(scaffold->notices().text(), "");
    EXPECT_EQ(scaffold->pages().depth(), 1u);
}

TEST_F(PickerTest, AFailedLoadOffersRetry) {
    // Successive requests get successive answers. The second is delayed so that the busy state can
    // be seen after the click on retry.
    service.sequence(
        "GET", kOffersPath,
        {test::Reply::json(401, R"({"error": "whatever"})"), test::Reply::json(200, kSixPlaces).after(1000)});
    auto& p = open();
    ASSERT_TRUE(loaded());
    ASSERT_EQ(p.shownBody(), TrialPickerScreen::Body::Error);
    // A 401 has its own message; the error text in the body is not shown.
    EXPECT_EQ(p.messageText(), "Session expired");
    ASSERT_NE(p.messageButton(), nullptr);
    EXPECT_EQ(p.messageButton()->shownLabel(), "RETRY");
    EXPECT_EQ(p.messageButton()->shownColor(), Neon::primary);
    EXPECT_EQ(test::accessibleName(*p.messageButton()), "Retry");

    test::click(*p.messageButton());
    EXPECT_EQ(p.shownBody(), TrialPickerScreen::Body::Busy);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(p.shownBody(), TrialPickerScreen::Body::Grid);

    // No answer at all.
    {
        test::FakeService gone;
        env.use(gone);
    }
    spawn(p.load());
    // loaded() waits only while the body is busy, so this relies on load() switching to busy
    // before it first suspends. Otherwise the grid from before would end the wait at once.
    ASSERT_TRUE(loaded());
    EXPECT_EQ(p.shownBody(), TrialPickerScreen::Body::Error);
    EXPECT_EQ(p.messageText(), "Network error. Please try again.");
}

TEST_F(PickerTest, WithoutATrialEndpointTheSitesTrialPageTakesItsPlace) {
    auto& p = open();
    (void)p;  // the fake service answers 404 to everything unscripted
    ASSERT_TRUE(closed());
    EXPECT_EQ(result.get(), std::nullopt);
    // Still two pages, since the web page stands where the picker was, directly above the first
    // page.
    ASSERT_EQ(scaffold->pages().depth(), 2u);
    auto* page = dynamic_cast<WebPageScreen*>(scaffold->pages().pageAt(1));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->tab().options().path, "/product/trial/");
    EXPECT_EQ(test::labelTexts(*page).front(), "Start free trial");
}

// A stand-in for the home shell: it registers as the live shell and records
// the tabs it is asked to select.
struct FakeShell {
    std::vector<int> selected;
    // Declared after `selected`, so the registration ends before the vector is destroyed. The
    // callback captures `this`, so a FakeShell must stay where it was built.
    HomeShell::LiveRegistration live = HomeShell::registerLive([this](int tab) { selected.push_back(tab); });
};

TEST_F(PickerTest, UsedAndEmptyOffersLeadToTheNodesTab) {
    FakeShell shell;
    // A location is listed as well, to show that "used" wins over an offer that could fill the
    // grid.
    offer(R"({"used": true, "locations": [{"id": "fra-1", "name": "Frankfurt"}]})");
    auto& used = open();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(used.shownBody(), TrialPickerScreen::Body::Used);
    EXPECT_EQ(used.messageText(), "You have already used your free trial. Order a dedicated node to continue.");
    ASSERT_NE(used.messageButton(), nullptr);
    EXPECT_EQ(used.messageButton()->shownColor(), Neon::secondary);
    EXPECT_EQ(used.messageButton()->shownLabel(), "GET A PREMIUM NODE");
    window.save("trial_used");
    // Over another page: every page above the first closes, then the shell
    // shows its Nodes tab.
    test::click(*used.messageButton());
    ASSERT_TRUE(closed());
    EXPECT_EQ(result.get(), std::nullopt);
    EXPECT_EQ(scaffold->pages().depth(), 1u);
    EXPECT_EQ(shell.selected, std::vector<int>{HomeShell::kNodesTab});

    offer(R"({"locations": []})");
    auto& empty = open();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(empty.shownBody(), TrialPickerScreen::Body::Empty);
    EXPECT_EQ(empty.messageText(), "Free trials are not available right now. Please check back soon.");
}

TEST_F(PickerTest, ShowTabWithoutAShellOnlyClosesThePages) {
    ASSERT_FALSE(HomeShell::hasLiveShell());
    auto* above = Gtk::manage(new Gtk::Box());
    scaffold->pages().push(above);
    offer(kSixPlaces);
    open();
    // The first page, the plain box and the picker. showTab() must close the upper two, not only
    // the page it is called from.
    ASSERT_EQ(scaffold->pages().depth(), 3u);
    HomeShell::showTab(*picker);
    EXPECT_EQ(scaffold->pages().depth(), 1u);
    EXPECT_TRUE(result.done());

    // From the first page itself (the profiles list on Home): nothing closes.
    FakeShell shell;
    HomeShell::showTab(*root);
    EXPECT_EQ(scaffold->pages().depth(), 1u);
    EXPECT_EQ(shell.selected, std::vector<int>{1});
}

// Registrations may overlap: the latest one receives the tab, and the end of an older one must not
// remove it.
TEST(ShowTab, AShellThatEndsAfterANewerOneStartedLeavesTheNewerOne) {
    auto older = std::make_unique<FakeShell>();
    auto newer = std::make_unique<FakeShell>();
    // Stands in no scaffold, so showTab() has no pages to close and only the registration is
    // tested.
    Gtk::Box context;
    HomeShell::showTab(context);
    EXPECT_TRUE(older->selected.empty());
    EXPECT_EQ(newer->selected, std::vector<int>{1});

    older.reset();
    ASSERT_TRUE(HomeShell::hasLiveShell());
    HomeShell::showTab(context);
    EXPECT_EQ(newer->selected, (std::vector<int>{1, 1}));

    newer.reset();
    EXPECT_FALSE(HomeShell::hasLiveShell());
    HomeShell::showTab(context);  // nothing to select, nothing to close
}

}  // namespace
}  // namespace qel
