// The statistics screen: its formatting, its states as the connection
// controller moves through them (driven by a stand-in engine in virtual
// time), and screenshots of each.

#include "screens/stats_screen.h"

#include <gtest/gtest.h>

#include <cmath>

#include "connection/connector.h"
#include "core/clock.h"
#include "core/settings.h"
#include "screens/geo_place.h"
#include "screens/graph_painter.h"
#include "support/fake_service.h"
#include "support/loop.h"
#include "support/screen_test.h"
#include "support/service_env.h"
#include "ui/app_scaffold.h"
#include "ui/neon_status_badge.h"
#include "ui/power_button.h"
#include "ui/theme.h"
#include "widget_probe.h"

namespace qel {
namespace {

// The engine as the screen sees it through the controller: connect reports
// "connecting" and returns; the test plays OpenVPN's later reports.
class StandInEngine : public VpnEngine {
public:
    using VpnEngine::VpnEngine;
    Task<void> connect(std::string profileText) override {
        connects.push_back(profileText);
        onStage("connecting");
        co_return;
    }
    Task<void> disconnect() override {
        ++disconnects;
        onStage("disconnecting");
        onStage("disconnected");
        co_return;
    }
    std::vector<std::string> connects;
    int disconnects = 0;
};

StandInEngine* engine = nullptr;

Profile makeProfile(const std::string& name, const std::string& ip, std::optional<GeoInfo> geo, std::int64_t id = 7) {
    Profile p;
    p.id = id;
    p.name = name;
    p.status = "active";
    p.ovpn = "client\ndev tun\nremote " + ip + " 1194 udp\n";
    p.geo = std::move(geo);
    return p;
}

struct StatsScreenTest : ::testing::Test {
    StatsScreenTest() : window(440, 1080), scaffold(Gtk::manage(new AppScaffold())) {
        setenv("QEL_IP_ECHO_URL", echo.baseUrl().c_str(), 1);
        Settings::reload();
        echo.on("GET", "/", test::Reply::json(200, R"({"ip":"198.51.100.23"})"));
        Clock::install(&clock);
        Connector::init();
        // The first refresh learns the user's own address from the echo service.
        test::runUntil([] { return Connector::realIp.get() == "198.51.100.23"; });
        scaffold->pages().setRoot(Gtk::manage(new Gtk::Box()));
        window.show(scaffold);
        window.settle(20);
    }
    ~StatsScreenTest() override { Clock::install(nullptr); }

    StatsScreen& open(const Profile& p) {
        screen = Gtk::manage(new StatsScreen(p));
        scaffold->pages().push(screen);
        window.settle(30);
        return *screen;
    }
    // A minute of traffic: 61 byte reports a second apart (the first one
    // after the tunnel came up gives rates of 0).
    void aMinuteOfTraffic() {
        std::int64_t in = 0, out = 0;
        for (int i = 0; i <= 60; ++i) {
            const double down = 160 + 110 * std::sin(i / 5.0) + 40 * std::sin(i / 1.7);
            const double up = 34 + 18 * std::sin(i / 4.0 + 1);
            if (i > 0) {
                in += std::int64_t(down * 1024);
                out += std::int64_t(up * 1024);
            }
            char elapsed[16];
            g_snprintf(elapsed, sizeof elapsed, "00:%02d:%02d", i / 60, i % 60);
            engine->onBytes(in, out, elapsed);
            clock.advance(1000);
        }
    }
    // Where a point of the graph lies in the window.
    std::pair<int, int> graphPoint(const std::vector<double>& down, const std::vector<double>& up, std::size_t i) {
        auto& g = screen->graph();
        const double top = GraphPainter::scaleTop(down, up);
        auto pts = GraphPainter::points(down, top, g.get_allocated_width(), g.get_allocated_height());
        int x = 0, y = 0;
        g.translate_coordinates(window.window(), int(pts[i].x), int(pts[i].y), x, y);
        return {x, y};
    }
    std::pair<int, int> ringTop() {
        auto& b = screen->powerButton();
        int x = 0, y = 0;
        b.translate_coordinates(window.window(), b.get_allocated_width() / 2, 1, x, y);
        return {x, y};
    }

    test::FakeService echo;
    test::ServiceEnv store;
    VirtualClock clock;
    // Outlives the screens that lead to it; its engine's timers go before the clock.
    ConnectionController controller{[](StageCallback s, BytesCallback b, LogCallback l) {
        auto e = std::make_unique<StandInEngine>(std::move(s), std::move(b), std::move(l));
        engine = e.get();
        return e;
    }};
    test::TestWindow window;
    AppScaffold* scaffold;
    StatsScreen* screen = nullptr;
    Profile frankfurt =
        makeProfile("Frankfurt node", "203.0.113.7", GeoInfo{"203.0.113.7", "DE", "Germany", "Frankfurt am Main"});
};

TEST_F(StatsScreenTest, DisconnectedInvitesToConnect) {
    auto& s = open(frankfurt);
    EXPECT_EQ(s.stateText(), "TAP TO CONNECT");
    EXPECT_EQ(s.stateColor(), Neon::primary);
    EXPECT_EQ(s.badge().text(), "NOT CONNECTED");
    EXPECT_EQ(s.elapsedText(), "");
    EXPECT_EQ(s.downText(), "0.0 KB/s");
    EXPECT_EQ(s.upTotalText(), "Total 0.0 KB");
    EXPECT_EQ(s.realIpText(), "198.51.100.23");
    EXPECT_EQ(s.qelIpText(), "203.0.113.7");
    EXPECT_EQ(s.place().countryText(), "Germany");
    EXPECT_EQ(test::accessibleName(s.powerButton()), "Connect Frankfurt node");
    auto shot = window.render();
    test::saveImage(shot.get(), "stats_disconnected");
    auto [x, y] = ringTop();
    EXPECT_TRUE(test::near(test::pixelAt(shot.get(), x, y + 1), Neon::primary, 60));

    test::click(s.powerButton());
    EXPECT_EQ(Connector::stage.get(), Stage::Connecting);
    ASSERT_EQ(engine->connects.size(), 1u);
    EXPECT_EQ(engine->connects[0], frankfurt.ovpn);
}

TEST_F(StatsScreenTest, ConnectingIsPurpleAndAPressStopsIt) {
    auto& s = open(frankfurt);
    spawn(Connector::connect(frankfurt));
    window.settle(20);
    EXPECT_EQ(s.stateText(), "CONNECTING");
    EXPECT_EQ(s.stateColor(), Neon::secondary);
    EXPECT_EQ(s.badge().text(), "NOT CONNECTED");
    EXPECT_EQ(s.elapsedText(), "");
    EXPECT_EQ(test::accessibleName(s.powerButton()), "Connecting Frankfurt node");
    auto shot = window.render();
    test::saveImage(shot.get(), "stats_connecting");
    auto [x, y] = ringTop();
    EXPECT_TRUE(test::near(test::pixelAt(shot.get(), x, y + 1), Neon::secondary, 60));

    test::click(s.powerButton());
    EXPECT_EQ(engine->connects.size(), 1u);
    EXPECT_EQ(engine->disconnects, 1);
}

TEST_F(StatsScreenTest, ConnectedWithAMinuteOfTraffic) {
    auto& s = open(frankfurt);
    spawn(Connector::connect(frankfurt));
    engine->onStage("connected");
    aMinuteOfTraffic();
    window.settle(30);

    EXPECT_EQ(s.stateText(), "CONNECTED");
    EXPECT_EQ(s.stateColor(), Neon::connected);
    EXPECT_EQ(s.badge().text(), "CONNECTED");
    EXPECT_EQ(s.elapsedText(), "00:01:00");
    EXPECT_EQ(test::accessibleName(s.powerButton()), "Disconnect Frankfurt node");
    const Stats st = Connector::stats.get();
    EXPECT_EQ(s.downText(), StatsScreen::fmtKb(st.downRate));
    EXPECT_EQ(s.downTotalText(), "Total " + StatsScreen::fmtTotal(st.bytesIn));
    EXPECT_EQ(s.upTotalText(), "Total " + StatsScreen::fmtTotal(st.bytesOut));
    EXPECT_GT(st.bytesIn, 1024 * 1024);  // the totals read in MB
    const auto down = Connector::downHistory.get(), up = Connector::upHistory.get();
    ASSERT_EQ(down.size(), 60u);

    auto shot = window.render();
    test::saveImage(shot.get(), "stats_connected");
    // The ring is green.
    auto [rx, ry] = ringTop();
    EXPECT_TRUE(test::near(test::pixelAt(shot.get(), rx, ry + 1), Neon::connected, 60));
    // The download line passes where the data puts it, in cyan: at the
    // highest download value (far above the upload line).
    std::size_t peak = std::max_element(down.begin(), down.end()) - down.begin();
    auto [gx, gy] = graphPoint(down, up, peak);
    int cyan = test::countPixels(shot.get(), gx - 2, gy - 2, 5, 5,
                                 [](test::Pixel p) { return test::near(p, Neon::primary, 50); });
    EXPECT_GT(cyan, 3);

    // A press disconnects.
    test::click(s.powerButton());
    EXPECT_EQ(engine->disconnects, 1);
    EXPECT_EQ(Connector::stage.get(), Stage::Disconnected);
    EXPECT_EQ(s.stateText(), "TAP TO CONNECT");
    EXPECT_EQ(s.downText(), "0.0 KB/s");
}

// The badge sits in a scale-down wrapper: what the window shows of it after
// the change is the new badge alone, not the old one under it.
TEST_F(StatsScreenTest, TheBadgeOnScreenFollowsConnectedToDisconnected) {
    auto& s = open(frankfurt);
    spawn(Connector::connect(frankfurt));
    engine->onStage("connected");
    window.settle(30);
    ASSERT_EQ(s.badge().text(), "CONNECTED");

    engine->onStage("disconnected");
    ASSERT_EQ(s.badge().text(), "NOT CONNECTED");
    ASSERT_TRUE(window.drawPending());
    auto shown = window.onScreen();
    auto whole = window.render();
    test::saveImage(shown.get(), "stats_badge_after_disconnect");
    // The wrapper's full width (the badge is centred in it) and its glow.
    auto* wrapper = s.badge().get_parent();
    int x = 0, y = 0;
    wrapper->translate_coordinates(window.window(), 0, 0, x, y);
    const int w = wrapper->get_allocated_width(), h = wrapper->get_allocated_height();
    EXPECT_EQ(test::differingPixels(shown.get(), whole.get(), x, std::max(0, y - 8), w, h + 16), 0);
}

TEST_F(StatsScreenTest, AnotherProfileConnectedShowsThisOneIdleAndAPressSwitches) {
    Profile other = makeProfile("Work node", "198.51.100.40", std::nullopt, 8);
    spawn(Connector::connect(other));
    engine->onStage("connected");
    for (int i = 0; i < 5; ++i) {
        engine->onBytes(i * 100000, i * 20000, "00:00:0" + std::to_string(i));
        clock.advance(1000);
    }
    auto& s = open(frankfurt);
    EXPECT_EQ(s.stateText(), "TAP TO CONNECT");
    EXPECT_EQ(s.badge().text(), "NOT CONNECTED");
    EXPECT_EQ(s.downText(), "0.0 KB/s");
    EXPECT_EQ(s.downTotalText(), "Total 0.0 KB");
    EXPECT_EQ(s.elapsedText(), "");
    ASSERT_FALSE(Connector::downHistory.get().empty());
    auto shot = window.render();
    // Only the grid: no cyan line anywhere in the graph.
    auto& g = s.graph();
    int gx = 0, gy = 0;
    g.translate_coordinates(window.window(), 0, 0, gx, gy);
    EXPECT_EQ(test::countPixels(shot.get(), gx, gy, g.get_allocated_width(), g.get_allocated_height(),
                                [](test::Pixel p) { return test::near(p, Neon::primary, 60); }),
              0);

    test::click(s.powerButton());
    EXPECT_EQ(engine->disconnects, 1);  // the other profile first
    clock.advance(1000);                // the controller's pause before the switch
    ASSERT_EQ(engine->connects.size(), 2u);
    EXPECT_EQ(engine->connects[1], frankfurt.ovpn);
    EXPECT_EQ(s.stateText(), "CONNECTING");
}

}  // namespace
}  // namespace qel
