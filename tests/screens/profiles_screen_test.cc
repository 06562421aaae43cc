// The Home tab against the fake service in virtual time, as the first page
// of a real window: when a fresh list replaces the shown one, the bodies,
// the burst of re-checks and the poll, refresh while a load runs, the
// sign-out on a refused token, and the empty account's two roads.

#include "screens/profiles_screen.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "connection/connector.h"
#include "connection/virtual_time_engine.h"
#include "core/clock.h"
#include "core/settings.h"
#include "screens/home_shell.h"
#include "screens/mini_connect.h"
#include "screens/trial_picker.h"
#include "screens/trial_tile.h"
#include "service/api.h"
#include "support/fake_service.h"
#include "support/loop.h"
#include "support/screen_test.h"
#include "support/service_env.h"
#include "ui/app_scaffold.h"
#include "ui/neon_button.h"
#include "ui/power_button.h"
#include "ui/title_bar.h"
#include "widget_probe.h"

namespace qel {
namespace {

const char* kProfilesPath = "/wp-json/qel/v1/profiles";

// Three nodes as the service lists them; the last one is on hold.
struct Node {
    std::int64_t id;
    std::string name, status, ip, code, country, city;
    std::string renew = "/cart/?renew=1";
    std::string expiry = "2025-03-01";
};

std::string nodeJson(const Node& n) {
    return R"({"id": )" + std::to_string(n.id) + R"(, "name": ")" + n.name + R"(", "status": ")" + n.status +
           R"(", "expiry": ")" + n.expiry + R"(", "renew": ")" + n.renew +
           R"(", "trial": false, "ovpn": "client\ndev tun\nremote )" + n.ip + R"( 1194 udp\n", "ip": ")" + n.ip +
           R"(", "country_code": ")" + n.code + R"(", "country": ")" + n.country + R"(", "city": ")" + n.city + R"("})";
}

std::string listJson(const std::vector<Node>& nodes) {
    std::string json = "[";
    for (const auto& n : nodes) json += (json.size() > 1 ? ", " : "") + nodeJson(n);
    return json + "]";
}

const Node frankfurt{11, "Frankfurt node", "active", "203.0.113.7", "DE", "Germany", "Frankfurt am Main"};
const Node paris{12, "Paris node", "active", "198.51.100.40", "FR", "France", "Paris"};
const Node singapore{13, "Singapore node", "on-hold", "192.0.2.55", "SG", "Singapore", "Singapore"};
const std::string threeNodes = listJson({frankfurt, paris, singapore});

Profile profile(std::int64_t id, std::optional<std::string> status, std::optional<std::string> expiry, bool trial,
                std::string ovpn) {
    Profile p;
    p.id = id;
    p.status = std::move(status);
    p.expiry = std::move(expiry);
    p.trial = trial;
    p.ovpn = std::move(ovpn);
    return p;
}

TEST(ProfilesSignature, FiveValuesPerProfileInListOrder) {
    const Profile a = profile(42, "active", std::nullopt, false, "client\n");
    const Profile b = profile(7, std::nullopt, "2025-01-31", true, std::string(1500, 'x'));
    const std::string hashA = std::to_string(std::hash<std::string>{}(a.ovpn));
    const std::string hashB = std::to_string(std::hash<std::string>{}(b.ovpn));
    EXPECT_EQ(ProfilesScreen::signature({}), "");
    EXPECT_EQ(ProfilesScreen::signature({a}), "42|active|null|false|" + hashA);
    EXPECT_EQ(ProfilesScreen::signature({a, b}), "42|active|null|false|" + hashA + ";7|null|2025-01-31|true|" + hashB);
    EXPECT_NE(ProfilesScreen::signature({a, b}), ProfilesScreen::signature({b, a}));

    // Name, renewal link and place do not count.
    Profile renamed = a;
    renamed.name = "Another name";
    renamed.renew = "/cart/?renew=42";
    renamed.geo = GeoInfo{"203.0.113.1", "DE", "Germany", ""};
    EXPECT_EQ(ProfilesScreen::signature({renamed}), ProfilesScreen::signature({a}));
    // The ovpn text's content does, also at the same length (a re-issued
    // certificate).
    Profile reissued = a;
    reissued.ovpn = "CLIENT\n";
    EXPECT_NE(ProfilesScreen::signature({reissued}), ProfilesScreen::signature({a}));
}

// A window whose first page is the profiles screen (as the shell's Home tab
// would be), with the service, the IP echo service and the virtual-time engine.
struct ProfilesTest : ::testing::Test {
    ProfilesTest() : window(460, 760), scaffold(Gtk::manage(new AppScaffold())), env(service) {
        setenv("QEL_IP_ECHO_URL", echo.baseUrl().c_str(), 1);
        Settings::reload();
        echo.on("GET", "/", test::Reply::json(200, R"({"ip":"198.51.100.23"})"));
        env.signIn("profiles-test-token");
        Clock::install(&clock);
        scaffold->pages().setRoot(Gtk::manage(new Gtk::Box()));
        window.show(scaffold);
        // Every fetch with the virtual second it was made in.
        service.on("GET", kProfilesPath, [this](const test::RecordedRequest&) {
            fetchSeconds.push_back(clock.monotonicMs() / 1000);
            auto reply = replies.size() > 1 ? replies.front() : replies.back();
            if (replies.size() > 1) replies.erase(replies.begin());
            return reply;
        });
    }
    ~ProfilesTest() override {
        window.show(Gtk::manage(new Gtk::Box()));
        Clock::install(nullptr);
    }

    // Answers to the fetches in turn; the last one repeats.
    void answer(std::vector<test::Reply> list) { replies = std::move(list); }
    ProfilesScreen& open() {
        screen = Gtk::manage(new ProfilesScreen([this] { ++loggedOut; }, resumed));
        scaffold->pages().setRoot(screen);
        window.settle(10);
        return *screen;
    }
    bool loaded() {
        const bool done = test::runUntil([&] { return !screen->loading(); });
        window.settle(10);
        return done;
    }
    // Moves virtual time on a second at a time, letting each load end.
    void runSeconds(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock.advance(1000);
            ASSERT_TRUE(loaded());
        }
    }
    std::vector<std::string> cardNames() {
        std::vector<std::string> names;
        for (auto* card : screen->cards()) names.push_back(card->nameLabel().get_text());
        return names;
    }
    bool shows(const std::string& text) {
        auto texts = test::labelTexts(*screen);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    VirtualClock clock;
    // Outlives the screens that lead to it; its engine's timers go before the clock.
    ConnectionController controller{test::virtualTimeEngines()};
    test::FakeService echo;
    test::FakeService service;
    test::TestWindow window;
    AppScaffold* scaffold;
    test::ServiceEnv env;
    std::vector<test::Reply> replies{test::Reply::json(200, threeNodes)};
    std::vector<std::int64_t> fetchSeconds;
    sigc::signal<void()> resumed;
    ProfilesScreen* screen = nullptr;
    int loggedOut = 0;
};

TEST_F(ProfilesTest, ThreeCardsInTheServicesOrderUnderTheirHeading) {
    answer({test::Reply::json(200, threeNodes).after(300)});
    auto& s = open();
    EXPECT_EQ(s.shownBody(), ProfilesScreen::Body::Busy);
    ASSERT_TRUE(loaded());
    ASSERT_EQ(s.shownBody(), ProfilesScreen::Body::List);
    EXPECT_EQ(service.lastRequest("GET", kProfilesPath).header("Authorization"), "Bearer profiles-test-token");
    EXPECT_EQ(cardNames(), (std::vector<std::string>{"Frankfurt node", "Paris node", "Singapore node"}));
    EXPECT_TRUE(shows("YOUR PROFILES"));
    EXPECT_EQ(s.cards()[2]->statusText(), "ON-HOLD \u00B7 2025-03-01");
    window.settle(60);
    window.save("profiles_list");

    // From the keyboard: refresh, then "Log out", then the settings, then the first card.
    test::giveKeyboard(window.window());
    scaffold->pages().get_visible_child()->grab_focus();
    test::pressKey(window.window(), GDK_KEY_Tab);
    EXPECT_EQ(window.window().get_focus(), &s.refreshButton());
    EXPECT_EQ(test::accessibleName(s.refreshButton()), "Refresh");
    test::pressKey(window.window(), GDK_KEY_Tab);
    EXPECT_EQ(window.window().get_focus(), &s.logoutButton());
    EXPECT_EQ(test::accessibleName(s.logoutButton()), "Log out");
    test::pressKey(window.window(), GDK_KEY_Tab);
    EXPECT_EQ(window.window().get_focus(), &s.settingsButton());
    EXPECT_EQ(test::accessibleName(s.settingsButton()), "Settings");
    test::pressKey(window.window(), GDK_KEY_Tab);
    auto* focus = window.window().get_focus();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus->is_ancestor(*s.cards()[0]));

    // The settings open over the screen.
    s.settingsButton().clicked();
    EXPECT_EQ(scaffold->modalCount(), 1u);
}

TEST_F(ProfilesTest, ANewNameKeepsTheShownListANewStatusReplacesIt) {
    Node renamed = frankfurt;
    renamed.name = "Renamed node";
    renamed.renew = "/cart/?renew=99";
    Node paused = renamed;
    paused.status = "on-hold";
    answer({test::Reply::json(200, threeNodes), test::Reply::json(200, listJson({renamed, paris, singapore})),
            test::Reply::json(200, listJson({paused, paris, singapore}))});
    auto& s = open();
    ASSERT_TRUE(loaded());
    const auto firstCards = s.cards();

    runSeconds(60);  // the poll
    ASSERT_EQ(fetchSeconds, (std::vector<std::int64_t>{0, 60}));
    EXPECT_EQ(s.cards(), firstCards);
    EXPECT_EQ(cardNames()[0], "Frankfurt node");
    EXPECT_EQ(s.profiles()->at(0).renew, "/cart/?renew=1");

    runSeconds(60);
    ASSERT_EQ(fetchSeconds.size(), 3u);
    EXPECT_NE(s.cards(), firstCards);
    EXPECT_EQ(cardNames()[0], "Renamed node");
    EXPECT_EQ(s.cards()[0]->statusText(), "ON-HOLD \u00B7 2025-03-01");
}

TEST_F(ProfilesTest, FailuresBeforeAListAreShownAfterwardsOnlyASignOutChangesIt) {
    // No service at all: the network text, and the diagnostic line.
    {
        test::FakeService gone;
        env.use(gone);
    }
    testing::internal::CaptureStdout();
    auto& s = open();
    ASSERT_TRUE(loaded());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Loading profiles failed: "), std::string::npos) << out;
    ASSERT_EQ(s.shownBody(), ProfilesScreen::Body::Error);
    EXPECT_TRUE(shows(ProfilesScreen::kNetworkError));

    // Refresh: the text gives way to the busy indicator until the answer,
    // the service's own message.
    env.use(service);
    answer({test::Reply::json(500, R"({"error": "x"})").after(300), test::Reply::json(200, threeNodes)});
    test::click(s.refreshButton());
    EXPECT_EQ(s.shownBody(), ProfilesScreen::Body::Busy);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(s.shownBody(), ProfilesScreen::Body::Error);
    EXPECT_TRUE(shows("Could not load profiles."));

    // The poll that succeeds replaces it without the busy indicator (the
    // virtual clock runs the loop between its timers: on a busy machine the
    // answer may already be in).
    clock.advance(60'000);
    EXPECT_NE(s.shownBody(), ProfilesScreen::Body::Busy);
    ASSERT_TRUE(loaded());
    ASSERT_EQ(s.shownBody(), ProfilesScreen::Body::List);
    const auto cards = s.cards();

    // With a list shown, neither a silent nor a pressed failure takes it away.
    answer({test::Reply::json(500, "{}")});
    clock.advance(60'000);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(s.cards(), cards);
    EXPECT_FALSE(s.error());
    test::click(s.refreshButton());
    ASSERT_TRUE(loaded());
    EXPECT_EQ(s.shownBody(), ProfilesScreen::Body::List);
    EXPECT_EQ(s.error(), std::optional<std::string>("Could not load profiles."));
    EXPECT_EQ(s.cards(), cards);
    // The hidden error makes the next success redraw, the same list or not.
    answer({test::Reply::json(200, threeNodes)});
    clock.advance(60'000);
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(s.error());
    EXPECT_EQ(s.shownBody(), ProfilesScreen::Body::List);
    EXPECT_EQ(loggedOut, 0);
}

TEST_F(ProfilesTest, ABurstReloadsNowAndAt6_15_30And60SecondsAsDoesAResume) {
    for (bool byResume : {false, true}) {
        fetchSeconds.clear();
        auto& s = open();
        const auto start = clock.monotonicMs() / 1000;
        ASSERT_TRUE(loaded());
        runSeconds(10);
        if (byResume)
            resumed.emit();
        else
            Api::refreshProfiles();
        ASSERT_TRUE(loaded());
        runSeconds(65);
        std::vector<std::int64_t> expected{0, 10, 16, 25, 40, 60, 70};
        for (auto& e : expected) e += start;
        EXPECT_EQ(fetchSeconds, expected) << (byResume ? "resume" : "signal");
        EXPECT_EQ(s.shownBody(), ProfilesScreen::Body::List);
        // Another screen next time round: this one ends with its timers.
        window.show(Gtk::manage(new Gtk::Box()));
        scaffold = Gtk::manage(new AppScaffold());
        scaffold->pages().setRoot(Gtk::manage(new Gtk::Box()));
        window.show(scaffold);
    }
    // Nothing of the ended screens is left running.
    fetchSeconds.clear();
    clock.advance(200'000);
    test::runFor(50);
    EXPECT_TRUE(fetchSeconds.empty());
    EXPECT_EQ(Api::profilesChanged.observerCount(), 0u);
}

TEST_F(ProfilesTest, TwoSignalsFiveSecondsApartLeaveOnlyTheSecondBurst) {
    open();
    ASSERT_TRUE(loaded());
    runSeconds(10);
    Api::refreshProfiles();
    ASSERT_TRUE(loaded());
    runSeconds(5);
    Api::refreshProfiles();
    ASSERT_TRUE(loaded());
    runSeconds(65);
    // Not 16, 25, 40 or 70: the first burst's re-checks were cancelled.
    EXPECT_EQ(fetchSeconds, (std::vector<std::int64_t>{0, 10, 15, 21, 30, 45, 60, 75}));
}

TEST_F(ProfilesTest, ASignalDuringALoadDropsItsLoadButNotItsReChecks) {
    // Slow answers: the fetch is still out when a second request comes.
    answer({test::Reply::json(200, threeNodes).after(300)});
    open();
    ASSERT_TRUE(screen->loading());
    Api::refreshProfiles();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(fetchSeconds, std::vector<std::int64_t>{0});
    runSeconds(61);
    // The burst's last re-check and the first poll fall together: one fetch.
    EXPECT_EQ(fetchSeconds, (std::vector<std::int64_t>{0, 6, 15, 30, 60}));
}

TEST_F(ProfilesTest, RefreshWhileALoadRunsMakesNoSecondFetch) {
    answer({test::Reply::json(200, threeNodes).after(400), test::Reply::json(200, threeNodes).after(200)});
    auto& s = open();
    test::giveKeyboard(window.window());
    s.refreshButton().grab_focus();
    test::click(s.refreshButton());
    test::pressKey(window.window(), GDK_KEY_F5);
    EXPECT_FALSE(s.pulling());
    g_signal_emit_by_name(s.scroller().gobj(), "edge-overshot", GTK_POS_TOP);
    EXPECT_FALSE(s.pulling());
    ASSERT_TRUE(loaded());
    EXPECT_EQ(service.requests("GET", kProfilesPath).size(), 1u);

    // Idle: each of F5, Ctrl+R and the pull at the top shows the indicator
    // until its own load ends; the pull at the bottom does nothing.
    g_signal_emit_by_name(s.scroller().gobj(), "edge-overshot", GTK_POS_BOTTOM);
    EXPECT_FALSE(s.loading());
    std::size_t fetches = 1;
    for (int way = 0; way < 3; ++way) {
        if (way == 0) test::pressKey(window.window(), GDK_KEY_F5);
        if (way == 1) test::pressKey(window.window(), GDK_KEY_r, GDK_CONTROL_MASK);
        if (way == 2) g_signal_emit_by_name(s.scroller().gobj(), "edge-overshot", GTK_POS_TOP);
        EXPECT_TRUE(s.pulling()) << way;
        EXPECT_TRUE(s.loading()) << way;
        ASSERT_TRUE(loaded());
        EXPECT_FALSE(s.pulling()) << way;
        EXPECT_EQ(service.requests("GET", kProfilesPath).size(), ++fetches) << way;
    }
    // A plain "r" is not a refresh.
    test::pressKey(window.window(), GDK_KEY_r);
    EXPECT_FALSE(s.loading());
}

TEST_F(ProfilesTest, ARefusedTokenDuringASilentPollSignsOut) {
    answer({test::Reply::json(200, threeNodes), test::Reply::json(401, R"({"error": "expired"})")});
    auto& s = open();
    ASSERT_TRUE(loaded());
    // Connected through the first card.
    test::click(s.cards()[0]->powerButton());
    clock.advance(test::engine().script.startMs + test::engine().script.upMs);
    ASSERT_EQ(Connector::stage.get(), Stage::Connected);

    clock.advance(60'000);
    ASSERT_TRUE(test::runUntil([&] { return loggedOut > 0; }));
    EXPECT_EQ(loggedOut, 1);
    EXPECT_EQ(test::engine().disconnects, 1);
    EXPECT_EQ(env.storedToken(), std::nullopt);
    // The list stays as it was until the shell replaces the screen, and the poll has ended.
    EXPECT_EQ(s.shownBody(), ProfilesScreen::Body::List);
    const auto fetches = service.requests("GET", kProfilesPath).size();
    clock.advance(180'000);
    test::runFor(50);
    EXPECT_EQ(service.requests("GET", kProfilesPath).size(), fetches);
}

TEST_F(ProfilesTest, LogOutStopsTheConnectionForgetsTheTokenAndTellsTheShell) {
    auto& s = open();
    ASSERT_TRUE(loaded());
    test::click(s.logoutButton());
    ASSERT_TRUE(test::runUntil([&] { return loggedOut > 0; }));
    EXPECT_EQ(env.storedToken(), std::nullopt);
}

// A stand-in for the home shell that records the tabs it is asked to select.
struct FakeShell {
    std::vector<int> selected;
    HomeShell::LiveRegistration live = HomeShell::registerLive([this](int tab) { selected.push_back(tab); });
};

TEST_F(ProfilesTest, AnEmptyAccountIsOfferedATrialAndAPremiumNode) {
    FakeShell shell;
    answer({test::Reply::json(200, "[]")});
    auto& s = open();
    ASSERT_TRUE(loaded());
    ASSERT_EQ(s.shownBody(), ProfilesScreen::Body::Empty);
    EXPECT_TRUE(shows("No QEL node yet"));
    EXPECT_TRUE(shows("Start with a free trial node, or get your own premium dedicated node."));
    ASSERT_NE(s.trialButton(), nullptr);
    ASSERT_NE(s.premiumButton(), nullptr);
    EXPECT_EQ(s.trialButton()->shownColor(), Neon::primary);
    EXPECT_EQ(s.premiumButton()->shownColor(), Neon::secondary);
    EXPECT_EQ(test::accessibleName(*s.trialButton()), "Start free trial");
    EXPECT_EQ(test::accessibleName(*s.premiumButton()), "Get a premium node");
    // Full width: both buttons as wide as each other, across the card.
    EXPECT_EQ(s.trialButton()->get_allocated_width(), s.premiumButton()->get_allocated_width());
    EXPECT_GT(s.trialButton()->get_allocated_width(), 460 / 2);
    window.settle(60);
    window.save("profiles_empty");

    test::click(*s.premiumButton());
    EXPECT_EQ(shell.selected, std::vector<int>{HomeShell::kNodesTab});

    // The card is shorter than the view: an upward scroll is the pull.
    for (auto direction : {GDK_SCROLL_DOWN, GDK_SCROLL_UP}) {
        GdkEvent* event = gdk_event_new(GDK_SCROLL);
        event->scroll.window = GDK_WINDOW(g_object_ref(s.scroller().get_window()->gobj()));
        event->scroll.direction = direction;
        gtk_widget_event(GTK_WIDGET(s.scroller().gobj()), event);
        gdk_event_free(event);
        EXPECT_EQ(s.pulling(), direction == GDK_SCROLL_UP);
    }
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(s.pulling());

    // The picker closes with a place: a notice, and a burst of re-checks.
    service.on("GET", "/wp-json/qel/v1/trial-locations",
               test::Reply::json(200, R"({"locations": [{"id": "fra-1", "name": "Frankfurt", "ip": "203.0.113.10",
                 "country_code": "DE", "country": "Germany"}]})"));
    service.on("POST", "/wp-json/qel/v1/trial", test::Reply::json(200, R"({"location": "Frankfurt am Main"})"));
    const auto before = fetchSeconds.size();
    test::click(*s.trialButton());
    ASSERT_EQ(scaffold->pages().depth(), 2u);
    auto* picker = dynamic_cast<TrialPickerScreen*>(scaffold->pages().pageAt(1));
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return picker->tiles().size() == 1; }));
    window.settle(10);
    test::click(*picker->tiles()[0]);
    ASSERT_TRUE(test::runUntil([&] { return scaffold->pages().depth() == 1; }));
    ASSERT_TRUE(loaded());
    EXPECT_EQ(scaffold->notices().text(),
              "Your free trial QEL node in Frankfurt am Main is being set up. It will appear here within a minute.");
    EXPECT_EQ(fetchSeconds.size(), before + 1);
    clock.advance(6'000);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(fetchSeconds.size(), before + 2);

    // Closed without a result (back): the re-checks, and no notice.
    clock.advance(10'000);  // the notice has gone
    ASSERT_TRUE(loaded());
    ASSERT_EQ(scaffold->notices().text(), "");
    const auto mid = fetchSeconds.size();
    test::click(*s.trialButton());
    ASSERT_EQ(scaffold->pages().depth(), 2u);
    scaffold->pages().closeTop();
    ASSERT_TRUE(loaded());
    test::runFor(50);
    EXPECT_EQ(scaffold->notices().text(), "");
    EXPECT_EQ(fetchSeconds.size(), mid + 1);
}

}  // namespace
}  // namespace qel
