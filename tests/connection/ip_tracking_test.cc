#include <gtest/gtest.h>

#include "connection_test_env.h"
#include "core/future.h"
#include "service/secure_store.h"
#include "support/loop.h"

using namespace qel;
using namespace qel::test;

namespace {

class IpTracking : public ConnectionTest {
protected:
    static std::optional<std::string> stored() { return runTask(SecureStore::instance().read("real_ip")); }
    static void store(const std::string& value) { runTask(SecureStore::instance().write("real_ip", value)); }

    // The next store operation takes a while, as with a keyring that is slow
    // to answer: the echo service then answers before the stored address is loaded.
    void slowStore() {
        env.writeProgram("dbus-send", "sleep 0.3; exit 1");
        env.restartStore();
    }

    static Reply ip(const std::string& address) { return Reply::json(200, R"({"ip":")" + address + R"("})"); }

    // init() with an echo service that answers with the own address; waits
    // until that address is shown and stored.
    void initWithOwnAddress(const std::string& address) {
        echo.on("GET", "/", ip(address));
        Connector::init();
        ASSERT_TRUE(runUntil([&] { return Connector::realIp() == address; }));
        ASSERT_TRUE(runUntil([&] { return stored() == address; }));
    }

    void connectAndWait() {
        auto done = share(Connector::connect(profile("Node", ovpnFor("203.0.113.1", 1194))));
        ASSERT_TRUE(advanceUntil([&] { return done.done() && Connector::stage() == Stage::Connected; }, 10000, 10));
    }
};

}  // namespace

TEST_F(IpTracking, InitShowsTheStoredAddressThenFetchesAndStoresTheOwnOne) {
    store("198.51.100.1");
    slowStore();
    echo.on("GET", "/", ip("198.51.100.2"));
    Recorder<std::string> real(Connector::realIp);
    Connector::init();
    ASSERT_TRUE(runUntil([] { return Connector::realIp() == "198.51.100.2"; }));
    EXPECT_EQ(real.plain(), (std::vector<std::string>{"198.51.100.1", "198.51.100.2"}));
    EXPECT_EQ(Connector::publicIp(), "198.51.100.2");
    ASSERT_TRUE(runUntil([] { return stored() == "198.51.100.2"; }));

    ASSERT_EQ(echo.requests().size(), 1u);
    EXPECT_EQ(echo.lastRequest().method, "GET");
    EXPECT_EQ(echo.lastRequest().path, "/");
    EXPECT_EQ(echo.lastRequest().query, "format=json");
}

TEST_F(IpTracking, EmptyStoredAddressLeavesDots) {
    store("");
    echo.on("GET", "/", Reply::json(503, "{}"));
    Recorder<std::string> real(Connector::realIp);
    Connector::init();
    ASSERT_TRUE(echo.waitForRequests(1));
    runFor(200);  // the store's answer and the echo's have both arrived
    EXPECT_TRUE(real.values.empty());
    EXPECT_EQ(Connector::realIp(), "...");
    EXPECT_EQ(Connector::publicIp(), "...");  // no answer: the own address, still unknown
}

TEST_F(IpTracking, UnreachableEchoFallsBackToTheKnownOwnAddress) {
    store("198.51.100.1");
    slowStore();
    echo.on("GET", "/", Reply::json(500, R"({"ip":"192.0.2.99"})"));
    Connector::init();
    ASSERT_TRUE(runUntil([] { return Connector::publicIp() == "198.51.100.1"; }));
    ASSERT_TRUE(echo.waitForRequests(1));
    runFor(100);
    EXPECT_EQ(Connector::realIp(), "198.51.100.1");
    EXPECT_EQ(stored(), "198.51.100.1");
}

TEST_F(IpTracking, ConnectedRefreshKeepsAskingUntilAnotherAddressComes) {
    initWithOwnAddress("198.51.100.1");

    // Every kind of useless answer counts as none; the eighth attempt is the
    // tunnel's address.
    echo.sequence("GET", "/",
                  {
                      Reply::json(404, R"({"ip":"192.0.2.1"})"),
                      Reply::html(200, "<html>192.0.2.2</html>"),
                      Reply::json(200, R"(["192.0.2.3"])"),
                      Reply::json(200, R"({"ip":42})"),
                      Reply::json(200, R"({"address":"192.0.2.5"})"),
                      ip("198.51.100.1"),  // still the own address
                      Reply::hang(),       // given up after 8 seconds
                      ip("203.0.113.77"),
                  });
    echo.clearRequests();
    Recorder<std::string> shown(Connector::publicIp);
    connectAndWait();
    const auto up = clock.monotonicMs();
    ASSERT_TRUE(advanceUntil([] { return Connector::publicIp() == "203.0.113.77"; }, 60000, 50));
    EXPECT_EQ(shown.plain(), (std::vector<std::string>{"Checking...", "203.0.113.77"}));
    EXPECT_EQ(echo.requests().size(), 8u);
    // 2 s, then 3 s before each later attempt, plus the 8 s the silent one took.
    EXPECT_GE(clock.monotonicMs() - up, 2000 + 7 * 3000 + 8000);
    EXPECT_LT(clock.monotonicMs() - up, 2000 + 7 * 3000 + 8000 + 1000);
    EXPECT_EQ(Connector::realIp(), "198.51.100.1");
    EXPECT_EQ(stored(), "198.51.100.1");
}

TEST_F(IpTracking, ConnectedRefreshEndsUnknownWhenOnlyTheOwnAddressComes) {
    initWithOwnAddress("198.51.100.1");
    echo.clearRequests();

    connectAndWait();
    const auto up = clock.monotonicMs();
    ASSERT_TRUE(advanceUntil([] { return Connector::publicIp() == "Unknown"; }, 60000, 50));
    EXPECT_EQ(echo.requests().size(), 8u);
    EXPECT_GE(clock.monotonicMs() - up, 2000 + 7 * 3000);
    EXPECT_LT(clock.monotonicMs() - up, 2000 + 7 * 3000 + 1000);
    EXPECT_EQ(Connector::realIp(), "198.51.100.1");
}

TEST_F(IpTracking, RefreshStartedDisconnectedAndAnsweredAfterConnectedWritesNothing) {
    echo.on("GET", "/", ip("203.0.113.50").after(400));
    Connector::init();
    ASSERT_TRUE(echo.waitForRequests(1));
    engine().report("connecting");
    engine().report("connected");  // the tunnel came up before the answer
    runFor(600);
    EXPECT_EQ(Connector::realIp(), "...");
    EXPECT_EQ(Connector::publicIp(), "Checking...");
    EXPECT_EQ(stored(), std::nullopt);

    // The connected refresh takes the same address as the tunnel's.
    echo.on("GET", "/", ip("203.0.113.50"));
    ASSERT_TRUE(advanceUntil([] { return Connector::publicIp() == "203.0.113.50"; }, 10000, 50));
    EXPECT_EQ(Connector::realIp(), "...");
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(IpTracking, DisconnectStopsTheConnectedRefreshAndFetchesTheOwnAddress) {
    initWithOwnAddress("198.51.100.1");
    connectAndWait();
    EXPECT_EQ(Connector::publicIp(), "Checking...");

    echo.on("GET", "/", ip("198.51.100.9"));  // the user moved meanwhile
    echo.clearRequests();
    Connector::disconnect();
    ASSERT_TRUE(advanceUntil([] { return Connector::realIp() == "198.51.100.9"; }, 5000, 10));
    EXPECT_EQ(Connector::publicIp(), "198.51.100.9");
    settle();  // the older refresh wakes up, sees it is outdated and stops
    EXPECT_EQ(Connector::publicIp(), "198.51.100.9");
    EXPECT_EQ(echo.requests().size(), 1u);
    EXPECT_TRUE(runUntil([] { return stored() == "198.51.100.9"; }));
}

TEST_F(IpTracking, ARefreshAnsweredAfterItsControllerWentLeavesTheNextControllerAlone) {
    echo.on("GET", "/", ip("198.51.100.2").after(100));
    Connector::init();
    ASSERT_TRUE(runUntil([&] { return echo.requests().size() == 1; }));
    // A new controller in the same place, whose own refresh is answered later.
    controller.reset();
    controller.emplace(virtualTimeEngines());
    echo.on("GET", "/", ip("198.51.100.3").after(300));
    Recorder<std::string> real(Connector::realIp);
    Connector::init();
    ASSERT_TRUE(runUntil([] { return Connector::realIp() == "198.51.100.3"; }));
    EXPECT_EQ(real.plain(), std::vector<std::string>{"198.51.100.3"});
}
