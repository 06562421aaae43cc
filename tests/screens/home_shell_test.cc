// The home shell in a real window, against the fake service and its web
// site: tabs made on first use and kept alive, the selection and back rules,
// the keys, the sign-out of everything (also two at once), and the
// application's resumed notice reaching the Home tab.

#include "screens/home_shell.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "connection/virtual_time_engine.h"
#include "platform/sleep_watch.h"
#include "screens/bottom_bar.h"
#include "screens/profiles_screen.h"
#include "service/api.h"
#include "support/fake_logind.h"
#include "support/screen_test.h"
#include "support/service_env.h"
#include "ui/app_resumed.h"
#include "ui/app_scaffold.h"
#include "ui/theme.h"
#include "web/embedded_browser.h"
#include "web/web_env.h"
#include "web/web_tab.h"
#include "widget_probe.h"

namespace qel {
namespace {

const char* kProfilesPath = "/wp-json/qel/v1/profiles";
const char* kTwoNodes = R"([
 {"id": 11, "name": "Frankfurt node", "status": "active", "expiry": "2025-03-01", "renew": "", "trial": false,
  "ovpn": "client\nremote 203.0.113.7 1194 udp\n", "ip": "203.0.113.7", "country_code": "DE",
  "country": "Germany", "city": "Frankfurt am Main"},
 {"id": 12, "name": "Paris node", "status": "active", "expiry": "2025-04-01", "renew": "", "trial": false,
  "ovpn": "client\nremote 198.51.100.40 1194 udp\n", "ip": "198.51.100.40", "country_code": "FR",
  "country": "France", "city": "Paris"}])";

// Made before everything else of a test, so that the token store and the
// browser's data land in the test's own directories.
struct PrivateHome {
    PrivateHome() { test::usePrivateDirectories(); }
};

struct ShellTest : ::testing::Test {
    ShellTest() : window(460, 760), scaffold(Gtk::manage(new AppScaffold())), env(service) {
        setenv("QEL_IP_ECHO_URL", echo.baseUrl().c_str(), 1);
        test::useService(service);
        echo.on("GET", "/", test::Reply::json(200, R"({"ip":"198.51.100.23"})"));
        service.on("GET", kProfilesPath, [this](const test::RecordedRequest&) {
            ++fetches;
            return test::Reply::json(200, kTwoNodes).after(profilesDelayMs);
        });
        env.signIn("shell-test-token");
        window.show(scaffold);
        changes = Api::profilesChanged.observe([this](const int&) { ++refreshes; });
    }
    ~ShellTest() override {
        window.show(Gtk::manage(new Gtk::Box()));
        test::runFor(50);
    }

    HomeShell& open() {
        shell = Gtk::manage(new HomeShell([this] { ++loggedOut; }));
        scaffold->pages().setRoot(shell);
        window.settle(10);
        test::giveKeyboard(window.window());
        EXPECT_TRUE(test::runUntil([&] { return !shell->profiles().loading(); }));
        return *shell;
    }
    // Whether web tab k shows a page whose address contains part, with its
    // load-end scripts run.
    bool showsPage(int k, const std::string& part, int ms = 60000) {
        return test::runUntil(
            [&] {
                auto* tab = shell->webTab(k);
                if (!tab || !tab->ready() || !tab->view()) return false;
                try {
                    auto state = test::evalText(*tab->view(),
                                                "location.href + ' ' + document.readyState + "
                                                "(window.__qelLogout ? '+scripts' : '')");
                    return state.find(part) != std::string::npos &&
                           state.find(" complete+scripts") != std::string::npos;
                } catch (...) {
                    return false;
                }
            },
            ms);
    }
    std::string eval(int k, const std::string& expression) {
        return test::evalText(*shell->webTab(k)->view(), expression);
    }
    int requestsFor(const std::string& path) {
        int n = 0;
        for (const auto& p : site.pageRequests()) n += p == path;
        return n;
    }
    // The window saved as <build>/screenshots/<name>.png, once web tab k
    // has painted its page (white, as the site's pages are). Drawn
    // offscreen from the window, the web view here comes out blank (drawn
    // alone it does not), so its own picture goes over its place.
    void saveWithPage(const std::string& name, int k) {
        auto* view = Glib::wrap(shell->webTab(k)->view()->widget());
        CairoSurfacePtr page;
        EXPECT_TRUE(test::runUntil([&] {
            page = test::renderWidget(*view);
            const int w = view->get_allocated_width(), h = view->get_allocated_height();
            return test::near(test::pixelAt(page.get(), w / 2, h - 10), Neon::white, 8);
        }));
        auto picture = window.render();
        int x = 0, y = 0;
        view->translate_coordinates(window.window(), 0, 0, x, y);
        CairoPtr cr(cairo_create(picture.get()));
        cairo_set_source_surface(cr.get(), page.get(), x, y);
        cairo_paint(cr.get());
        test::saveImage(picture.get(), name);
    }
    bool serviceCookiesLeft() {
        auto cookies = test::runTask(EmbeddedBrowser::allCookies());
        return cookies.count("127.0.0.1") && !cookies["127.0.0.1"].empty();
    }

    test::GtkmmReady gtkmm;
    PrivateHome home;
    // Outlives the screens that lead to it.
    ConnectionController controller{test::virtualTimeEngines()};
    test::FakeService echo;
    test::FakeService service;
    test::FakeSite site{service};
    test::TestWindow window;
    AppScaffold* scaffold;
    test::ServiceEnv env;
    HomeShell* shell = nullptr;
    int fetches = 0;
    int profilesDelayMs = 0;
    int refreshes = 0;
    int loggedOut = 0;
    Subscription changes;
};

TEST_F(ShellTest, WebTabsAreMadeOnFirstUseAndStayAliveAcrossSwitches) {
    auto& s = open();
    EXPECT_EQ(s.index(), 0);
    EXPECT_TRUE(s.visited().empty());
    EXPECT_TRUE(HomeShell::hasLiveShell());

    test::click(s.bottomBar().button(2));  // Orders, from the bar
    EXPECT_EQ(s.index(), 2);
    EXPECT_EQ(s.visited(), (std::set<int>{1}));
    EXPECT_EQ(s.webTab(0), nullptr);
    auto* orders = s.webTab(1);
    ASSERT_NE(orders, nullptr);
    EXPECT_EQ(orders->options().path, "/my-account/orders/");
    EXPECT_EQ(s.bottomBar().current(), 2);
    ASSERT_TRUE(showsPage(1, "/my-account/orders/"));
    eval(1, "window.marker = 7; 1");

    s.select(1);
    ASSERT_TRUE(showsPage(0, "/nodes/"));
    EXPECT_EQ(s.visited(), (std::set<int>{0, 1}));
    s.select(2);  // back to Orders, still on its own page
    test::runFor(300);
    EXPECT_EQ(s.webTab(1), orders);
    EXPECT_EQ(eval(1, "window.marker"), "7");
    EXPECT_EQ(requestsFor("/my-account/orders/"), 1);
    EXPECT_EQ(site.linkPaths(), (std::vector<std::string>{"/my-account/orders/", "/nodes/"}));
}

TEST_F(ShellTest, NoticesSitAboveTheTabBarAndAWideWindowKeepsTheContentCentred) {
    open();
    auto* bar = test::findWidget<BottomBar>(*shell);
    ASSERT_NE(bar, nullptr);
    showNotice(*shell, "A notice over the tabs?");
    window.settle();
    auto* notice = &scaffold->notices();
    int noticeX = 0, noticeY = 0, barX = 0, barY = 0;
    notice->translate_coordinates(window.window(), 0, notice->get_allocated_height(), noticeX, noticeY);
    bar->translate_coordinates(window.window(), 0, 0, barX, barY);
    EXPECT_LE(noticeY, barY);

    window.window().set_size_request(2000, 760);
    ASSERT_TRUE(test::runUntil([&] { return shell->get_allocated_width() == 2000; }, 3000));
    window.settle();
    auto& home = shell->profiles();
    int x = 0, y = 0;
    home.translate_coordinates(window.window(), 0, 0, x, y);
    EXPECT_EQ(home.get_allocated_width(), 960);
    EXPECT_EQ(x, (2000 - 960) / 2);
}

TEST_F(ShellTest, HomeRefreshesOnlyFromAnotherTabAndAWebTabReselectedGoesHome) {
    auto& s = open();
    const int start = refreshes;
    s.select(0);  // Home while Home is shown
    EXPECT_EQ(refreshes, start);
    s.select(1);
    EXPECT_EQ(refreshes, start);
    ASSERT_TRUE(showsPage(0, "/nodes/"));
    s.select(0);
    EXPECT_EQ(refreshes, start + 1);

    // Nodes again, moved away from its page: selecting it brings it back.
    s.select(1);
    eval(0, "location.assign('/my-account/view-order/5/'); 1");
    ASSERT_TRUE(showsPage(0, "/my-account/view-order/5/"));
    const auto links = site.linkPaths().size();
    s.select(1);  // the tab already shown
    ASSERT_TRUE(showsPage(0, "/nodes/"));
    EXPECT_EQ(site.linkPaths().size(), links + 1);
    EXPECT_EQ(site.linkPaths().back(), "/nodes/");
    EXPECT_EQ(s.index(), 1);
}

TEST_F(ShellTest, BackStaysOnHomeGoesBackInAPageAndFromItsStartReturnsHome) {
    auto& s = open();
    const int start = refreshes;
    test::pressKey(window.window(), GDK_KEY_Escape);
    EXPECT_EQ(s.index(), 0);
    EXPECT_EQ(refreshes, start);

    // A page with history: Escape goes back in the page and stays.
    s.select(2);
    ASSERT_TRUE(showsPage(1, "/my-account/orders/"));
    eval(1, "location.assign('/my-account/edit-account/'); 1");
    ASSERT_TRUE(showsPage(1, "/my-account/edit-account/"));
    test::pressKey(window.window(), GDK_KEY_Escape);
    ASSERT_TRUE(showsPage(1, "/my-account/orders/"));
    EXPECT_EQ(s.index(), 2);
    EXPECT_EQ(refreshes, start);

    // A page at the start of its history: Alt+Left returns Home and
    // refreshes the profiles.
    s.select(3);
    ASSERT_TRUE(showsPage(2, "/my-account/edit-account/"));
    test::pressKey(window.window(), GDK_KEY_Left, GDK_MOD1_MASK);
    ASSERT_TRUE(test::runUntil([&] { return s.index() == 0; }));
    EXPECT_EQ(refreshes, start + 1);
    EXPECT_EQ(s.bottomBar().current(), 0);

    // The mouse's back button does the same from a tab that was never loaded.
    service.on("POST", "/wp-json/qel/v1/web-link", test::Reply::json(200, "{}").after(5000));
    s.select(1);
    window.settle(10);
    test::click(s.bottomBar(), 8);
    ASSERT_TRUE(test::runUntil([&] { return s.index() == 0; }));
    EXPECT_EQ(refreshes, start + 2);
    test::click(s.bottomBar(), 8);  // on Home: nothing
    test::runFor(50);
    EXPECT_EQ(refreshes, start + 2);
}

TEST_F(ShellTest, ControlAndANumberSelectTheTabs) {
    auto& s = open();
    window.settle(200);
    window.save("shell_home");
    const std::vector<std::pair<int, std::string>> tabs{{1, "shell_nodes"}, {2, "shell_orders"}, {3, "shell_account"}};
    for (const auto& [tab, name] : tabs) {
        test::pressKey(window.window(), GDK_KEY_1 + tab, GDK_CONTROL_MASK);
        ASSERT_EQ(s.index(), tab);
        ASSERT_TRUE(showsPage(tab - 1, HomeShell::kWebPaths[tab - 1]));
        window.settle(100);
        saveWithPage(name, tab - 1);
    }
    test::pressKey(window.window(), GDK_KEY_1, GDK_CONTROL_MASK);
    EXPECT_EQ(s.index(), 0);
    EXPECT_EQ(s.bottomBar().current(), 0);
    // The shell holds the focus now; the Home tab's own keys still work.
    ASSERT_TRUE(test::runUntil([&] { return !s.profiles().loading(); }));
    profilesDelayMs = 2000;
    test::pressKey(window.window(), GDK_KEY_F5);
    EXPECT_TRUE(s.profiles().pulling());
}

TEST_F(ShellTest, EveryTabStopOfTheHomeTabIsAVisibleControl) {
    auto& s = open();
    window.settle();
    // Twice round the eleven controls (three buttons, two cards of two, four
    // tabs), both ways, each time from the shell holding the focus itself.
    for (auto direction : {GdkModifierType(0), GDK_SHIFT_MASK}) {
        s.grab_focus();
        for (int press = 1; press <= 23; ++press) {
            test::pressKey(window.window(), GDK_KEY_Tab, direction);
            auto* focus = window.window().get_focus();
            EXPECT_TRUE(test::isVisibleControl(focus)) << "press " << press << (direction ? " back" : "") << ": "
                                                       << (focus ? G_OBJECT_TYPE_NAME(focus->gobj()) : "nothing");
        }
    }
}

TEST_F(ShellTest, APageSignOutLeavesNoTokenNoCookiesAndReachesTheGateOnce) {
    auto& s = open();
    s.select(1);
    ASSERT_TRUE(showsPage(0, "/nodes/"));
    ASSERT_TRUE(serviceCookiesLeft());
    eval(0, "__qelPost('qel-logout'); 1");
    ASSERT_TRUE(test::runUntil([&] { return loggedOut == 1; }, 30000));
    EXPECT_TRUE(s.loggingOut());
    EXPECT_EQ(env.storedToken(), std::nullopt);
    EXPECT_FALSE(serviceCookiesLeft());
}

TEST_F(ShellTest, APageSignOutDuringTheHomeTabsSignOutEndsInOneSignOut) {
    auto& s = open();
    s.select(2);
    ASSERT_TRUE(showsPage(1, "/my-account/orders/"));
    s.select(1);
    ASSERT_TRUE(showsPage(0, "/nodes/"));
    s.select(0);

    test::click(s.profiles().logoutButton());
    ASSERT_TRUE(test::runUntil([&] { return s.loggingOut(); }));
    // The page signs out too: its own removal of the token shows it ran.
    env.signIn("token-again");
    s.select(2);
    eval(1, "__qelPost('qel-logout'); 1");
    ASSERT_TRUE(test::runUntil([&] { return !env.storedToken().has_value(); }, 30000));
    ASSERT_TRUE(test::runUntil([&] { return loggedOut == 1; }, 30000));
    test::runFor(500);
    EXPECT_EQ(loggedOut, 1);
    EXPECT_FALSE(serviceCookiesLeft());
}

TEST_F(ShellTest, TheHomeTabChecksAgainWhenTheWindowComesBackOrTheMachineWakes) {
    test::FakeLogind logind;  // before the shell starts the watch
    auto& s = open();
    ASSERT_TRUE(test::runUntil([] { return SleepWatch::listening(); }));
    int resumed = 0;
    sigc::connection counting = AppResumed::signal().connect([&] { ++resumed; });

    test::giveKeyboard(window.window(), false);
    EXPECT_EQ(resumed, 0);
    int before = fetches;
    test::giveKeyboard(window.window());
    EXPECT_EQ(resumed, 1);
    ASSERT_TRUE(test::runUntil([&] { return fetches == before + 1; }));

    test::runUntil([&] { return !s.profiles().loading(); });
    before = fetches;
    logind.prepareForSleep(true);
    logind.prepareForSleep(false);
    ASSERT_TRUE(test::runUntil([&] { return resumed == 2; }));
    ASSERT_TRUE(test::runUntil([&] { return fetches == before + 1; }));
    counting.disconnect();
}

TEST_F(ShellTest, TheLiveRegistrationEndsWithTheShell) {
    open();
    ASSERT_TRUE(HomeShell::hasLiveShell());
    scaffold->pages().setRoot(Gtk::manage(new Gtk::Box()));
    shell = nullptr;
    EXPECT_FALSE(HomeShell::hasLiveShell());
}

}  // namespace
}  // namespace qel
