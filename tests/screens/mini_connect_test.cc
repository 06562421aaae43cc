// The connect card: its colour and text rules, the press and tap rules, the
// renewal dialog and the order road, the failure text and the notice of
// ignored directives; driven by the virtual-time engine (and
// once by the real engine), in a real window.

#include "screens/mini_connect.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "connection/connector.h"
#include "connection/reconnector.h"
#include "connection/virtual_time_engine.h"
#include "core/clock.h"
#include "core/preferences.h"
#include "core/settings.h"
#include "screens/geo_place.h"
#include "screens/graph_painter.h"
#include "screens/renew_dialog.h"
#include "screens/stats_screen.h"
#include "service/api.h"
#include "support/child_process.h"
#include "support/fake_service.h"
#include "support/loop.h"
#include "support/screen_test.h"
#include "support/service_env.h"
#include "ui/app_scaffold.h"
#include "ui/neon_button.h"
#include "ui/neon_status_badge.h"
#include "ui/power_button.h"
#include "ui/theme.h"
#include "web/web_page_screen.h"
#include "web/web_tab.h"
#include "widget_probe.h"

namespace qel {
namespace {

struct ProfileSpec {
    std::string name;
    std::string ip;
    std::optional<GeoInfo> geo;
    std::optional<std::string> status = "active";
    std::optional<std::string> expiry;
    bool trial = false;
    std::optional<std::string> renew;
    std::int64_t id = 42;
};

Profile makeProfile(ProfileSpec s) {
    Profile p;
    p.id = s.id;
    p.name = s.name;
    p.status = s.status;
    p.expiry = s.expiry;
    p.trial = s.trial;
    p.renew = s.renew;
    p.ovpn = "client\ndev tun\nremote " + s.ip + " 1194 udp\n";
    p.geo = s.geo;
    return p;
}

const Profile frankfurt = makeProfile({.name = "Frankfurt node",
                                       .ip = "203.0.113.7",
                                       .geo = GeoInfo{"203.0.113.7", "DE", "Germany", "Frankfurt am Main"}});
const Profile paris = makeProfile(
    {.name = "Paris node", .ip = "198.51.100.40", .geo = GeoInfo{"198.51.100.40", "FR", "France", "Paris"}, .id = 43});
const Profile singapore = makeProfile({.name = "Singapore node",
                                       .ip = "192.0.2.55",
                                       .geo = GeoInfo{"192.0.2.55", "SG", "Singapore", ""},
                                       .status = "on-hold",
                                       .expiry = "2025-01-31",
                                       .id = 77});

TEST(CardLook, ColourAndStatusFollowTheStageAndTheNodesStatus) {
    struct Case {
        std::optional<std::string> status;
        bool trial;
        std::optional<std::string> expiry;
        std::string stage;
        bool active;
        Color color;
        std::string text;
        bool blocked;
    } cases[] = {
        // Active in any letter case, with spaces, empty or missing: never inactive.
        {"active", false, {}, "disconnected", false, Neon::primary, "DISCONNECTED", false},
        {" ACTIVE ", false, {}, "connected", true, Neon::connected, "CONNECTED", false},
        {{}, false, {}, "connecting", true, Neon::secondary, "CONNECTING", false},
        {"", false, "2025-01-31", "disconnected", false, Neon::primary, "DISCONNECTED", false},
        {"Active", false, {}, "disconnecting", true, Neon::secondary, "DISCONNECTING", false},
        // Another profile's stage is not this one's.
        {"active", false, {}, "connected", false, Neon::primary, "DISCONNECTED", false},
        // Not active: blocked unless this profile is connected or busy.
        {"expired", true, "2025-02-01", "disconnected", false, Neon::notConnected, "TRIAL ENDED", true},
        {"on-hold", false, "2025-01-31", "disconnected", false, Neon::notConnected, "ON-HOLD \u00B7 2025-01-31", true},
        {"expired", false, {}, "disconnected", false, Neon::notConnected, "EXPIRED", true},
        {"expired", false, "", "connected", false, Neon::notConnected, "EXPIRED", true},
        {"expired", false, {}, "connected", true, Neon::connected, "CONNECTED", false},
        {"expired", true, {}, "connecting", true, Neon::secondary, "CONNECTING", false},
    };
    for (const auto& c : cases) {
        Profile p = frankfurt;
        p.status = c.status;
        p.trial = c.trial;
        p.expiry = c.expiry;
        const auto look = MiniConnectCard::look(p, stageView(*stageFromText(c.stage)), c.active);
        const std::string what = c.status.value_or("(none)") + " / " + c.stage + (c.active ? " / active" : "");
        EXPECT_EQ(look.color, c.color) << what;
        EXPECT_EQ(look.status, c.text) << what;
        EXPECT_EQ(look.blocked, c.blocked) << what;
    }
}

TEST(CardLook, RenewalTextsAndOrderPages) {
    Profile onHold = singapore;
    auto t = RenewDialog::text(onHold);
    EXPECT_EQ(t.title, "Service on-hold");
    EXPECT_EQ(
        t.body,
        "This QEL was paused on 2025-01-31. Renew it to switch it back on. Your server and profile stay the same.");
    EXPECT_EQ(t.button, "Renew now");

    Profile expired = singapore;
    expired.status = " Expired ";
    expired.expiry = " 2024-12-01 ";
    t = RenewDialog::text(expired);
    EXPECT_EQ(t.title, "Service expired");
    EXPECT_EQ(t.body,
              "This QEL expired on 2024-12-01. Renew it to switch it back on. Your server and profile stay the same.");

    expired.expiry.reset();
    EXPECT_EQ(
        RenewDialog::text(expired).body,
        "This QEL is not active right now. Renew it to switch it back on. Your server and profile stay the same.");
    Profile paused = singapore;
    paused.status = "Suspended";
    paused.expiry = "";
    EXPECT_EQ(RenewDialog::text(paused).title, "Service Suspended");
    EXPECT_EQ(RenewDialog::text(paused).body.substr(0, 34), "This QEL is not active right now. ");

    Profile trial = singapore;
    trial.trial = true;
    trial.status = "expired";
    t = RenewDialog::text(trial);
    EXPECT_EQ(t.title, "Your free trial has ended");
    EXPECT_EQ(t.body,
              "Thanks for trying TAVRIO! Order your own dedicated node to keep going: your own private server and IP, "
              "on all your devices.");
    EXPECT_EQ(t.button, "Order a node");

    struct Road {
        bool trial;
        std::optional<std::string> renew;
        std::string title;
        std::string path;
    } roads[] = {
        {false, "/cart/?renew=77", "Renew your QEL", "/cart/?renew=77"},
        {false, "https://www.tavrio.com/cart/?renew=77", "Renew your QEL", "/my-account/view-order/77/"},
        {false, "", "Renew your QEL", "/my-account/view-order/77/"},
        {true, {}, "Order a node", "/my-account/view-order/77/"},
    };
    for (const auto& r : roads) {
        Profile p = singapore;
        p.trial = r.trial;
        p.renew = r.renew;
        const OrderPage page = orderPage(p);
        EXPECT_EQ(page.title, r.title) << r.renew.value_or("(none)");
        EXPECT_EQ(page.path, r.path) << r.renew.value_or("(none)");
    }
}

// A window with the app's scaffold whose first page is a list of cards, the
// service, the IP echo service and the token store in place.
struct CardWindow : ::testing::Test {
    CardWindow() : window(460, 760), scaffold(Gtk::manage(new AppScaffold())), env(service) {
        setenv("QEL_IP_ECHO_URL", echo.baseUrl().c_str(), 1);
        Settings::reload();
        // The block only where a test asks for it: the real helper runs in
        // this machine's own network.
        Preferences::blockOutsideVpn.set(false);
        echo.on("GET", "/", test::Reply::json(200, R"({"ip":"198.51.100.23"})"));
        env.signIn("card-test-token");
        list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
        list->set_margin_start(16);
        list->set_margin_end(16);
        list->set_margin_top(16);
        scaffold->pages().setRoot(list);
        window.show(scaffold);
    }

    // The real engine with the stand-in pkexec binDir()/name, then start().
    void startRealEngine(const std::string& name) {
        EngineConfig config;
        config.pkexec = env.binDir() + "/" + name;
        config.helper = QEL_VPN_HELPER;
        start(test::configuredEngines(config));
    }
    void start(ConnectionController::EngineFactory engines) {
        controller.emplace(std::move(engines));
        Connector::init();
        // The first refresh learns the user's own address from the echo service.
        ASSERT_TRUE(test::runUntil([] { return Connector::realIp.get() == "198.51.100.23"; }));
    }
    MiniConnectCard& add(const Profile& p) {
        auto* card = Gtk::manage(new MiniConnectCard(p));
        list->pack_start(*card, Gtk::PACK_SHRINK);
        window.settle(20);
        return *card;
    }

    // Before the window: timers of the widgets may belong to it.
    VirtualClock clock;
    // Outlives the screens that lead to it; its engine's timers go before the clock.
    std::optional<ConnectionController> controller;
    test::FakeService echo;
    test::FakeService service;
    test::TestWindow window;
    AppScaffold* scaffold;
    test::ServiceEnv env;
    Gtk::Box* list;
};

struct CardTest : CardWindow {
    CardTest() {
        Clock::install(&clock);
        start(test::virtualTimeEngines());
    }
    ~CardTest() override { Clock::install(nullptr); }

    test::VirtualTimeEngine& engine() { return test::engine(); }
    // Moves virtual time on, letting the window draw between steps.
    void advance(std::int64_t ms) {
        clock.advance(ms);
        window.settle(10);
    }
    void connectAndWait(MiniConnectCard& card) {
        test::click(card.powerButton());
        advance(engine().script.startMs + engine().script.upMs);
        ASSERT_EQ(Connector::stage.get(), Stage::Connected);
    }
    // Whether the power button's ring is drawn in a colour.
    bool ringIs(MiniConnectCard& card, Color color) {
        auto shot = window.render();
        auto& b = card.powerButton();
        int x = 0, y = 0;
        b.translate_coordinates(window.window(), b.get_allocated_width() / 2, 1, x, y);
        return test::near(test::pixelAt(shot.get(), x, y), color, 60);
    }
};

TEST_F(CardTest, APressConnectsAndTheCardFollowsTheStage) {
    auto& card = add(frankfurt);
    auto& other = add(paris);
    EXPECT_EQ(card.statusText(), "DISCONNECTED");
    EXPECT_EQ(card.shownLook().color, Neon::primary);
    EXPECT_EQ(card.realIpText(), "198.51.100.23");
    EXPECT_EQ(card.qelIpText(), "203.0.113.7");
    EXPECT_EQ(card.place().countryText(), "Germany");
    EXPECT_EQ(card.totalsText(), "0.0 KB 0.0 KB");
    EXPECT_EQ(card.badge().text(), "NOT CONNECTED");

    test::click(card.powerButton());
    ASSERT_EQ(engine().connects, std::vector<std::string>{frankfurt.ovpn});
    EXPECT_EQ(card.statusText(), "CONNECTING");
    EXPECT_EQ(card.shownLook().color, Neon::secondary);
    EXPECT_TRUE(card.powerButton().spinning());
    EXPECT_EQ(card.powerButton().color(), Neon::secondary);
    // While A connects every other card stays idle and can be pressed.
    EXPECT_EQ(other.statusText(), "DISCONNECTED");
    EXPECT_EQ(other.shownLook().color, Neon::primary);
    EXPECT_FALSE(other.powerButton().spinning());
    EXPECT_TRUE(other.powerButton().hasAction());
    EXPECT_TRUE(ringIs(card, Neon::secondary));

    // A second press while connecting asks to stop (this engine, still
    // starting, goes on) and starts nothing.
    test::click(card.powerButton());
    EXPECT_EQ(engine().connects.size(), 1u);
    EXPECT_EQ(engine().disconnects, 1);

    advance(engine().script.startMs + engine().script.upMs);
    EXPECT_EQ(card.statusText(), "CONNECTED");
    EXPECT_EQ(card.badge().text(), "CONNECTED");
    EXPECT_FALSE(card.powerButton().spinning());
    EXPECT_TRUE(ringIs(card, Neon::connected));

    // The totals grow with the engine's reports; the other card's stay at zero.
    engine().bytes(3 * 1048576LL, 1536, "00:00:01");
    EXPECT_EQ(card.totalsText(), "3.00 MB 1.5 KB");
    EXPECT_EQ(other.totalsText(), "0.0 KB 0.0 KB");

    // Connected: a press disconnects.
    test::click(card.powerButton());
    EXPECT_EQ(engine().disconnects, 2);
    EXPECT_EQ(card.statusText(), "DISCONNECTING");
    advance(engine().script.stopMs);
    EXPECT_EQ(card.statusText(), "DISCONNECTED");
    EXPECT_EQ(card.totalsText(), "0.0 KB 0.0 KB");
}

TEST_F(CardTest, PressingAnotherCardSwitchesTheConnection) {
    auto& first = add(frankfurt);
    auto& second = add(paris);
    connectAndWait(first);
    engine().bytes(500000, 100000, "00:00:05");

    test::click(second.powerButton());
    EXPECT_EQ(engine().disconnects, 1);
    EXPECT_EQ(first.statusText(), "DISCONNECTING");
    EXPECT_EQ(second.statusText(), "DISCONNECTED");
    advance(engine().script.stopMs);
    EXPECT_EQ(first.statusText(), "DISCONNECTED");
    // The controller's pause before the switch, then the new connect.
    advance(1000);
    ASSERT_EQ(engine().connects.size(), 2u);
    EXPECT_EQ(engine().connects[1], paris.ovpn);
    EXPECT_EQ(second.statusText(), "CONNECTING");
    EXPECT_EQ(first.statusText(), "DISCONNECTED");
    advance(engine().script.startMs + engine().script.upMs);
    EXPECT_EQ(second.statusText(), "CONNECTED");
    EXPECT_EQ(first.shownLook().color, Neon::primary);
}

TEST_F(CardTest, ThreeCardsConnectingThenConnectedWithGrowingTotals) {
    auto& card = add(frankfurt);
    add(paris);
    auto& blocked = add(singapore);
    EXPECT_EQ(blocked.statusText(), "ON-HOLD \u00B7 2025-01-31");
    test::click(card.powerButton());
    window.settle(30);
    window.save("cards_connecting");
    EXPECT_TRUE(ringIs(blocked, Neon::notConnected));

    advance(engine().script.startMs + engine().script.upMs);
    std::int64_t in = 0, out = 0;
    std::vector<std::string> totals;
    for (int i = 1; i <= 40; ++i) {
        in += std::int64_t((180 + 120 * std::sin(i / 4.0)) * 1024);
        out += std::int64_t((40 + 20 * std::sin(i / 3.0 + 1)) * 1024);
        engine().bytes(in, out, "00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        clock.advance(1000);
        if (i % 10 == 0) totals.push_back(card.totalsText());
    }
    window.settle(30);
    // Every ten seconds the totals have grown.
    for (std::size_t i = 1; i < totals.size(); ++i) EXPECT_NE(totals[i], totals[i - 1]);
    EXPECT_EQ(card.totalsText(), StatsScreen::fmtTotal(in) + " " + StatsScreen::fmtTotal(out));
    auto shot = window.render();
    test::saveImage(shot.get(), "cards_connected");
    // The small graph draws the download line in cyan.
    auto& g = card.graph();
    int gx = 0, gy = 0;
    g.translate_coordinates(window.window(), 0, 0, gx, gy);
    EXPECT_GT(test::countPixels(shot.get(), gx, gy, g.get_allocated_width(), g.get_allocated_height(),
                                [](test::Pixel p) { return test::near(p, Neon::primary, 50); }),
              10);
    EXPECT_EQ(g.get_allocated_width(), 84);
    EXPECT_EQ(g.get_allocated_height(), 34);
}

TEST_F(CardTest, AnOnHoldNodeOffersRenewalThroughItsDialog) {
    auto& card = add(singapore);
    EXPECT_EQ(card.statusText(), "ON-HOLD \u00B7 2025-01-31");
    EXPECT_EQ(card.shownLook().color, Neon::notConnected);
    EXPECT_EQ(test::accessibleName(card.powerButton()), "Renew Singapore node");

    test::click(card.powerButton());
    EXPECT_TRUE(engine().connects.empty());
    ASSERT_EQ(scaffold->modalCount(), 1u);
    auto* dialog = dynamic_cast<RenewDialog*>(scaffold->topModal()->content());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleText(), "Service on-hold");
    EXPECT_EQ(dialog->bodyText().substr(0, 35), "This QEL was paused on 2025-01-31. ");
    EXPECT_EQ(dialog->mainButton().shownLabel(), "RENEW NOW");
    window.settle(30);
    auto shot = window.render();
    test::saveImage(shot.get(), "renew_dialog");
    // The dialog's frame is red-pink.
    int x = 0, y = 0;
    dialog->translate_coordinates(window.window(), dialog->get_allocated_width() / 2, 0, x, y);
    EXPECT_GT(test::countPixels(shot.get(), x - 20, y - 1, 40, 3,
                                [](test::Pixel p) { return test::near(p, Neon::notConnected, 60); }),
              10);

    // The dialog's two buttons, from the keyboard and by name.
    test::giveKeyboard(window.window());
    EXPECT_EQ(window.window().get_focus(), &dialog->laterButton());
    test::pressKey(window.window(), GDK_KEY_Tab);
    EXPECT_EQ(window.window().get_focus(), &dialog->mainButton());
    EXPECT_EQ(test::accessibleName(dialog->laterButton()), "Later");
    EXPECT_EQ(test::accessibleName(dialog->mainButton()), "Renew now");

    // "Later" closes it; a tap elsewhere on the card opens it again.
    test::click(dialog->laterButton());
    EXPECT_EQ(scaffold->modalCount(), 0u);
    test::click(card.nameLabel());
    ASSERT_EQ(scaffold->modalCount(), 1u);
    EXPECT_EQ(scaffold->pages().depth(), 1u);  // no statistics for a blocked card

    // The main button closes the dialog and opens the order page for its id.
    const int changes = Api::profilesChanged.get();
    dialog = dynamic_cast<RenewDialog*>(scaffold->topModal()->content());
    test::click(dialog->mainButton());
    EXPECT_EQ(scaffold->modalCount(), 0u);
    ASSERT_EQ(scaffold->pages().depth(), 2u);
    auto* page = dynamic_cast<WebPageScreen*>(scaffold->pages().pageAt(1));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->tab().options().path, "/my-account/view-order/77/");
    EXPECT_EQ(test::labelTexts(*page).front(), "Renew your QEL");
    // The page asks the service for its signed link.
    ASSERT_TRUE(service.waitForRequests(1));
    EXPECT_EQ(service.lastRequest("POST", "/wp-json/qel/v1/web-link").body, R"({"path":"/my-account/view-order/77/"})");
    // Closing it reloads the profiles.
    scaffold->pages().closeTop();
    EXPECT_EQ(Api::profilesChanged.get(), changes + 1);
}

TEST_F(CardTest, AnEndedTrialOrdersANode) {
    Profile trial = singapore;
    trial.trial = true;
    trial.status = "expired";
    trial.renew = "/product/qel-node/?from=trial";
    auto& card = add(trial);
    EXPECT_EQ(card.statusText(), "TRIAL ENDED");
    test::click(card.powerButton());
    ASSERT_EQ(scaffold->modalCount(), 1u);
    auto* dialog = dynamic_cast<RenewDialog*>(scaffold->topModal()->content());
    EXPECT_EQ(dialog->titleText(), "Your free trial has ended");
    EXPECT_EQ(dialog->mainButton().shownLabel(), "ORDER A NODE");
    test::click(dialog->mainButton());
    auto* page = dynamic_cast<WebPageScreen*>(scaffold->pages().pageAt(1));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->tab().options().path, "/product/qel-node/?from=trial");
    EXPECT_EQ(test::labelTexts(*page).front(), "Order a node");
}

TEST_F(CardTest, AnInactiveNodeThatIsConnectedDisconnectsInsteadOfOfferingRenewal) {
    Profile expired = frankfurt;
    expired.status = "expired";
    auto& card = add(expired);
    EXPECT_TRUE(card.shownLook().blocked);
    // Connected from elsewhere (its statistics screen connects any profile).
    spawn(Connector::connect(expired));
    advance(engine().script.startMs + engine().script.upMs);
    EXPECT_EQ(card.statusText(), "CONNECTED");
    EXPECT_EQ(card.shownLook().color, Neon::connected);
    test::click(card.powerButton());
    EXPECT_EQ(engine().disconnects, 1);
    EXPECT_EQ(scaffold->modalCount(), 0u);
}

TEST_F(CardTest, ATapElsewhereOpensTheStatisticsScreen) {
    auto& card = add(frankfurt);
    test::click(card.nameLabel());
    ASSERT_EQ(scaffold->pages().depth(), 2u);
    auto* stats = dynamic_cast<StatsScreen*>(scaffold->pages().pageAt(1));
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->profile(), frankfurt);
    EXPECT_TRUE(engine().connects.empty());
    scaffold->pages().closeTop();
    EXPECT_EQ(scaffold->pages().depth(), 1u);
}

TEST_F(CardTest, EveryControlWorksFromTheKeyboardUnderItsName) {
    auto& card = add(frankfurt);
    EXPECT_EQ(test::accessibleName(card.statsButton()), "Open statistics of Frankfurt node");
    EXPECT_EQ(test::accessibleName(card.powerButton()), "Connect Frankfurt node");

    // From the page (a page takes the focus when it opens), Tab reaches the
    // statistics control first, then the power button.
    test::giveKeyboard(window.window());
    scaffold->pages().get_visible_child()->grab_focus();
    test::pressKey(window.window(), GDK_KEY_Tab);
    EXPECT_EQ(window.window().get_focus(), &card.statsButton());
    test::pressKey(window.window(), GDK_KEY_Tab);
    EXPECT_EQ(window.window().get_focus(), &card.powerButton());
    test::pressKey(window.window(), GDK_KEY_Return);
    ASSERT_EQ(engine().connects.size(), 1u);
    EXPECT_EQ(test::accessibleName(card.powerButton()), "Connecting Frankfurt node");
    advance(engine().script.startMs + engine().script.upMs);
    EXPECT_EQ(test::accessibleName(card.powerButton()), "Disconnect Frankfurt node");
    test::pressKey(window.window(), GDK_KEY_space);
    EXPECT_EQ(engine().disconnects, 1);

    // Space on the statistics control opens the statistics screen.
    card.statsButton().grab_focus();
    test::pressKey(window.window(), GDK_KEY_space);
    EXPECT_EQ(scaffold->pages().depth(), 2u);
}

TEST_F(CardTest, AFailedConnectStaysReadableUntilTheNextPress) {
    auto& card = add(frankfurt);
    auto& other = add(paris);
    engine().script.failWith = "Administrator password was not given.";
    test::click(card.powerButton());
    advance(engine().script.startMs);
    EXPECT_EQ(card.statusText(), "DISCONNECTED");
    EXPECT_EQ(card.failureText(), "Administrator password was not given.");
    EXPECT_EQ(test::labelTexts(card).back(), "Administrator password was not given.");
    EXPECT_EQ(other.failureText(), "");

    // Another profile's connect leaves it; its own failure goes to its own card.
    test::click(other.powerButton());
    advance(engine().script.startMs);
    EXPECT_EQ(card.failureText(), "Administrator password was not given.");
    EXPECT_EQ(other.failureText(), "Administrator password was not given.");
    EXPECT_EQ(Connector::error.get(), "Administrator password was not given.");

    // The next press clears it, and a connect that works shows none.
    engine().script.failWith.clear();
    test::click(card.powerButton());
    EXPECT_EQ(card.failureText(), "");
    EXPECT_EQ(other.failureText(), "Administrator password was not given.");
    advance(engine().script.startMs + engine().script.upMs);
    EXPECT_EQ(card.statusText(), "CONNECTED");
    EXPECT_EQ(card.failureText(), "");

    // A tunnel that ends on its own is this card's failure too.
    engine().die("The VPN connection was lost.");
    EXPECT_EQ(card.failureText(), "The VPN connection was lost.");
    EXPECT_EQ(card.statusText(), "DISCONNECTED");

    // A start that fails before any stage report (no OpenVPN) is the
    // pressed card's, not the one that was active last.
    engine().script.failUnreported = "OpenVPN was not found.";
    test::click(other.powerButton());
    advance(100);
    EXPECT_EQ(other.failureText(), "OpenVPN was not found.");
    EXPECT_EQ(card.failureText(), "The VPN connection was lost.");
}

TEST_F(CardTest, TwoNodesOfTheSameNameAreTwoCards) {
    Profile twin = paris;
    twin.name = frankfurt.name;
    auto& first = add(frankfurt);
    auto& second = add(twin);
    connectAndWait(first);
    EXPECT_EQ(first.statusText(), "CONNECTED");
    EXPECT_EQ(second.statusText(), "DISCONNECTED");
    EXPECT_EQ(second.badge().text(), "NOT CONNECTED");

    // Pressing the second switches to it instead of disconnecting the first.
    test::click(second.powerButton());
    advance(engine().script.stopMs + 1000 + engine().script.startMs + engine().script.upMs);
    EXPECT_EQ(engine().connects, (std::vector<std::string>{frankfurt.ovpn, twin.ovpn}));
    EXPECT_EQ(second.statusText(), "CONNECTED");
    EXPECT_EQ(first.statusText(), "DISCONNECTED");
}

// A dropped tunnel being restored is shown on its card, and the power
// button stops the restore (it no longer waits for it).
TEST_F(CardTest, ARestoreIsShownAndItsPowerButtonStopsIt) {
    Reconnector reconnector([] { return true; },
                            [](ProfileKey) -> Task<std::optional<Profile>> { co_return std::nullopt; });
    auto& card = add(frankfurt);
    auto& other = add(paris);
    connectAndWait(card);
    advance(6000);
    engine().script.serverGone = true;
    engine().tunnel("RECONNECTING");
    window.settle(10);
    EXPECT_EQ(card.statusText(), "CONNECTING");
    EXPECT_EQ(card.restoreText(), "Reconnecting (attempt 1)… Traffic is not protected until the VPN is back.");
    EXPECT_EQ(other.restoreText(), "");
    window.save("card_restoring");

    test::click(card.powerButton());
    EXPECT_EQ(engine().disconnects, 1);
    advance(engine().script.stopMs);
    advance(60000);
    EXPECT_EQ(card.statusText(), "DISCONNECTED");
    EXPECT_EQ(card.restoreText(), "");
    EXPECT_EQ(engine().restarts, 0);
}

// Under the block a restore says that traffic is held back, on the card and
// on its statistics screen; the power button ends restore and block alike.
TEST_F(CardTest, ARestoreUnderTheBlockSaysTrafficIsBlockedAndThePowerButtonEndsIt) {
    Preferences::blockOutsideVpn.set(true);
    Profile full = frankfurt;
    full.ovpn += "redirect-gateway def1\n";
    Reconnector reconnector([] { return true; },
                            [](ProfileKey) -> Task<std::optional<Profile>> { co_return std::nullopt; });
    auto& card = add(full);
    connectAndWait(card);
    ASSERT_EQ(Connector::protection(), LeakProtection::Active);
    advance(6000);
    engine().script.serverGone = true;
    engine().die("VPN engine stopped unexpectedly.");
    window.settle(10);
    const std::string blocked = "Reconnecting (attempt 1)… Traffic blocked until the VPN is back";
    EXPECT_EQ(card.restoreText(), blocked);
    window.save("card_restoring_blocked");

    test::click(card.nameLabel());
    auto* stats = dynamic_cast<StatsScreen*>(scaffold->pages().pageAt(1));
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->restoreText(), "Reconnecting (attempt 1)…\nTraffic blocked until the VPN is back");
    scaffold->pages().closeTop();
    window.settle(10);

    test::click(card.powerButton());
    advance(engine().script.stopMs);
    advance(60000);
    EXPECT_EQ(Connector::protection(), LeakProtection::Off);
    EXPECT_EQ(card.statusText(), "DISCONNECTED");
    EXPECT_EQ(card.restoreText(), "");
    EXPECT_EQ(engine().blockedRestarts, 0);  // the press came within the pause: nothing restarted
}

TEST_F(CardTest, ANodeWithoutLeakProtectionIsToldOncePerConnect) {
    Preferences::blockOutsideVpn.set(true);
    Reconnector reconnector([] { return true; },
                            [](ProfileKey) -> Task<std::optional<Profile>> { co_return std::nullopt; });
    auto& card = add(frankfurt);  // no default route through the tunnel
    add(paris);
    test::click(card.powerButton());
    advance(engine().script.startMs);
    EXPECT_EQ(scaffold->notices().text(), kProtectionNotAvailable);
    advance(100);  // the notice fades in
    window.save("card_protection_not_available");
    advance(9000);
    EXPECT_EQ(Connector::stage.get(), Stage::Connected);
    // OpenVPN's own restart within the session repeats nothing.
    engine().restart();
    advance(engine().script.upMs);
    EXPECT_EQ(scaffold->notices().text(), "");

    // The next connect tells it again; with the block turned off, nothing.
    test::click(card.powerButton());
    advance(engine().script.stopMs);
    test::click(card.powerButton());
    advance(engine().script.startMs);
    EXPECT_EQ(scaffold->notices().text(), kProtectionNotAvailable);
    advance(9000);
    Preferences::blockOutsideVpn.set(false);
    test::click(card.powerButton());
    advance(engine().script.stopMs);
    test::click(card.powerButton());
    advance(engine().script.startMs + engine().script.upMs);
    EXPECT_EQ(scaffold->notices().text(), "");
}

TEST_F(CardTest, DirectivesLeftOutForSafetyAreNamedOncePerConnect) {
    auto& card = add(frankfurt);
    add(paris);
    engine().ignored = {"script-security", "up"};
    test::click(card.powerButton());
    EXPECT_EQ(scaffold->notices().text(), "");
    advance(engine().script.startMs);
    EXPECT_EQ(scaffold->notices().text(), "Some settings of this profile were ignored for safety: script-security, up");
    advance(100);  // the notice fades in
    window.save("card_ignored_notice");
    // Gone after its time; the stage changes that follow do not repeat it.
    advance(9000);
    EXPECT_EQ(Connector::stage.get(), Stage::Connected);
    EXPECT_EQ(scaffold->notices().text(), "");
    test::click(card.powerButton());
    advance(engine().script.stopMs);
    EXPECT_EQ(scaffold->notices().text(), "");

    // The next connect names them again; a profile without any says nothing.
    test::click(card.powerButton());
    advance(engine().script.startMs);
    EXPECT_EQ(scaffold->notices().text(), "Some settings of this profile were ignored for safety: script-security, up");
    advance(9000);
    engine().ignored.clear();
    test::click(card.powerButton());
    advance(engine().script.stopMs);
    test::click(card.powerButton());
    advance(engine().script.startMs);
    EXPECT_EQ(scaffold->notices().text(), "");
}

// The real engine, whose password prompt the user dismisses (pkexec exits
// 126): the card returns to DISCONNECTED and says why.
TEST_F(CardWindow, ADismissedPasswordPromptIsReadableOnTheCard) {
    env.writeProgram("pkexec-dismissed", "exit 126\n");
    startRealEngine("pkexec-dismissed");
    auto& card = add(frankfurt);
    test::click(card.powerButton());
    ASSERT_TRUE(test::runUntil([&] { return !card.failureText().empty(); }));
    EXPECT_EQ(card.failureText(), "Administrator password was not given.");
    EXPECT_EQ(card.statusText(), "DISCONNECTED");
    EXPECT_TRUE(card.powerButton().hasAction());
    window.settle(30);
    window.save("card_failure");
}

// The real engine while the password prompt is open (the pkexec stand-in
// waits for the test's word): the card says so under CONNECTING; then
// pkexec finds no agent to show a prompt, which the card tells apart from a
// refused password.
TEST_F(CardWindow, AnOpenPasswordPromptThenNoAgentAreReadableOnTheCard) {
    const std::string answer = env.binDir() + "/answer";
    env.writeProgram("pkexec-no-agent", "while [ ! -e '" + answer +
                                            "' ]; do sleep 0.05; done\n"
                                            "echo 'Error executing command as another user: No authentication agent "
                                            "found.' >&2\nexit 127\n");
    startRealEngine("pkexec-no-agent");
    auto& card = add(frankfurt);
    auto& other = add(paris);
    EXPECT_EQ(card.waitingText(), "");
    // Time is the fixture's virtual clock; the prompt stays open throughout.
    test::click(card.powerButton());
    clock.advance(VpnEngine::kPermissionWaitMs - 1);
    EXPECT_EQ(card.statusText(), "CONNECTING");
    EXPECT_EQ(card.waitingText(), "");
    clock.advance(1);
    EXPECT_EQ(card.waitingText(), "Waiting for permission\u2026");
    EXPECT_EQ(card.statusText(), "CONNECTING");
    EXPECT_EQ(other.waitingText(), "");
    window.settle(30);
    window.save("card_waiting_for_permission");

    test::writeText(answer, "");
    ASSERT_TRUE(test::runUntil([&] { return !card.failureText().empty(); }));
    EXPECT_EQ(card.failureText(),
              "No password prompt is available on this desktop (a polkit authentication agent is needed).");
    EXPECT_EQ(card.statusText(), "DISCONNECTED");
    EXPECT_EQ(card.waitingText(), "");
}

// The real engine while the password prompt is open (the pkexec stand-in
// waits until a signal ends it): a press on the power button ends pkexec,
// closing its prompt, and the card returns to DISCONNECTED with no failure.
TEST_F(CardWindow, APressDuringThePasswordPromptStopsTheConnect) {
    env.writeProgram("pkexec-prompt",
                     "QEL_FAKE_PKEXEC_ANSWER=prompt exec '" QEL_SOURCE_DIR "/tests/support/fake-pkexec' \"$@\"\n");
    startRealEngine("pkexec-prompt");
    auto& card = add(frankfurt);
    test::click(card.powerButton());
    clock.advance(VpnEngine::kPermissionWaitMs);
    ASSERT_EQ(card.waitingText(), "Waiting for permission\u2026");

    test::click(card.powerButton());
    ASSERT_TRUE(test::runUntil([&] { return card.statusText() == "DISCONNECTED"; }));
    EXPECT_EQ(card.failureText(), "");
    EXPECT_EQ(card.waitingText(), "");
    EXPECT_EQ(Connector::error.get(), "");
    // A new press asks again.
    test::click(card.powerButton());
    clock.advance(VpnEngine::kPermissionWaitMs);
    EXPECT_EQ(card.waitingText(), "Waiting for permission\u2026");
    test::click(card.powerButton());
    ASSERT_TRUE(test::runUntil([&] { return card.statusText() == "DISCONNECTED"; }));
}

}  // namespace
}  // namespace qel
