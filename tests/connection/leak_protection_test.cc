// The block outside the tunnel as the controller and the reconnector carry
// it: the user's choice into each connect, the engine's report out, restores
// that keep the block, and giving up that ends it and says so. Over the scripted engine
// in virtual time.

#include <gtest/gtest.h>

#include "connection/notifier.h"
#include "connection/reconnector.h"
#include "connection_test_env.h"
#include "core/future.h"
#include "core/preferences.h"

using namespace qel;
using namespace qel::test;

namespace {

// A profile the engine protects, and one it cannot (no default route
// through the tunnel).
const std::string kSplitTunnel = "client\ndev tun\nproto udp\nremote de.example.net 1194 udp\n";
const std::string kFullTunnel = kSplitTunnel + "redirect-gateway def1\n";

class Protection : public ConnectionTest {
protected:
    Protection() {
        // The cases share one process and its preferences: each starts from
        // the default choice.
        Preferences::blockOutsideVpn.set(true);
        Preferences::allowLocalNetwork.set(true);
        notAvailableSub = Connector::protectionNotAvailable.connect([this] { ++notAvailable; });
    }

    void connectAndWait(const Profile& p) {
        auto done = share(Connector::connect(p));
        ASSERT_TRUE(advanceUntil([&] { return done.done() && Connector::stage() == Stage::Connected; }, 10000));
        clock.advance(6000);
    }

    Task<std::optional<Profile>> fetch(ProfileKey key) {
        fetched.push_back(key);
        co_return frankfurt;
    }

    Profile frankfurt = profile("Frankfurt", kFullTunnel, 5);
    bool enabled = true;
    std::vector<ProfileKey> fetched;
    Reconnector reconnector{[this] { return enabled; }, [this](ProfileKey key) { return fetch(std::move(key)); }};
    int notAvailable = 0;
    Subscription notAvailableSub;
    std::vector<Notice> notices;
    Notifier notifier{reconnector, [] { return true; }, [this](const Notice& n) { notices.push_back(n); },
                      [](std::string) -> Task<std::string> { co_return ""; }};
};

}  // namespace

TEST_F(Protection, EachConnectPassesTheChoiceAndHearsWhatTheEngineMadeOfIt) {
    struct Case {
        const char* what;
        bool block;
        bool local;
        std::string ovpn;
        LeakProtection whileUp;
        int notAvailable;
    } cases[] = {
        {"full tunnel, local network allowed", true, true, kFullTunnel, LeakProtection::Active, 0},
        {"full tunnel, local network blocked", true, false, kFullTunnel, LeakProtection::Active, 0},
        {"split tunnel", true, true, kSplitTunnel, LeakProtection::NotAvailable, 1},
        {"dev null", true, true, kFullTunnel + "dev null\n", LeakProtection::NotAvailable, 1},
        {"turned off", false, true, kFullTunnel, LeakProtection::Off, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Preferences::blockOutsideVpn.set(c.block);
        Preferences::allowLocalNetwork.set(c.local);
        notAvailable = 0;
        connectAndWait(profile("Frankfurt", c.ovpn, 5));
        ASSERT_FALSE(engine().choices.empty());
        EXPECT_EQ(engine().choices.back().blockOutsideVpn, c.block);
        EXPECT_EQ(engine().choices.back().allowLocalNetwork, c.local);
        EXPECT_EQ(Connector::protection(), c.whileUp);
        EXPECT_EQ(notAvailable, c.notAvailable);
        // The engine saying it again within the same connect is no news.
        engine().onLeakProtection(c.whileUp);
        EXPECT_EQ(notAvailable, c.notAvailable);
        Connector::disconnect();
        settle();
        EXPECT_EQ(Connector::protection(), LeakProtection::Off);
    }
}

TEST_F(Protection, NoNftablesRefusesAConnectThatAsksForTheBlockOnly) {
    Connector::init();
    engine().script.noNftables = true;
    spawn(Connector::connect(frankfurt));
    settle();
    EXPECT_EQ(Connector::stage(), Stage::Disconnected);
    EXPECT_EQ(Connector::error(), kProtectionSetupFailed);
    EXPECT_FALSE(Connector::isActive(frankfurt));

    // Turned off, the same machine connects.
    Preferences::blockOutsideVpn.set(false);
    connectAndWait(frankfurt);
    EXPECT_EQ(Connector::error(), "");
    EXPECT_EQ(Connector::protection(), LeakProtection::Off);
}

TEST_F(Protection, ADropUnderTheBlockRestartsTheSameSessionWithoutAFetch) {
    connectAndWait(frankfurt);
    Recorder<LeakProtection> protection(Connector::protection);
    // Turned off meanwhile: the session goes on as it began.
    Preferences::blockOutsideVpn.set(false);

    engine().die("VPN engine stopped unexpectedly.");
    EXPECT_EQ(Connector::stage(), Stage::Disconnected);
    EXPECT_EQ(Connector::protection(), LeakProtection::Active);
    EXPECT_TRUE(Reconnector::underWay(Connector::restoreStatus()));
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Connected; }, 10000));
    EXPECT_TRUE(fetched.empty());  // the service is out of reach under the block
    EXPECT_EQ(engine().blockedRestarts, 1);
    ASSERT_EQ(engine().choices.size(), 2u);
    EXPECT_TRUE(engine().choices[1].blockOutsideVpn);
    EXPECT_TRUE(protection.values.empty());  // never lifted
    EXPECT_EQ(Connector::restoreStatus(), "");
    EXPECT_TRUE(Connector::isActive(frankfurt));

    // The user ends it; the next connect takes the changed choice.
    Connector::disconnect();
    settle();
    EXPECT_EQ(Connector::protection(), LeakProtection::Off);
    connectAndWait(frankfurt);
    EXPECT_FALSE(engine().choices.back().blockOutsideVpn);
    EXPECT_EQ(Connector::protection(), LeakProtection::Off);
}

TEST_F(Protection, GivingUpUnderTheBlockSaysSoAndEndsIt) {
    connectAndWait(frankfurt);
    engine().script.serverGone = true;
    engine().die("VPN engine stopped unexpectedly.");
    ASSERT_TRUE(advanceUntil([] { return Connector::stage() == Stage::Connecting; }, 10000));
    EXPECT_EQ(engine().blockedRestarts, 1);
    // OpenVPN's own retries against the gone node use up the attempts.
    for (int i = 0; i < 5; ++i) engine().tunnel("RECONNECTING");
    settle();
    EXPECT_EQ(Connector::restoreStatus(), Reconnector::kGaveUpUnblocked);
    EXPECT_FALSE(Reconnector::underWay(Connector::restoreStatus()));
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().body,
              "Reconnecting did not succeed. Traffic is no longer blocked. Connect again when ready.");
    EXPECT_EQ(Connector::protection(), LeakProtection::Off);
    EXPECT_EQ(Connector::stage(), Stage::Disconnected);
    EXPECT_TRUE(fetched.empty());

    // Without the block, giving up keeps its old sentence.
    Preferences::blockOutsideVpn.set(false);
    connectAndWait(frankfurt);
    for (int i = 0; i < 6; ++i) engine().tunnel("RECONNECTING");
    settle();
    EXPECT_EQ(Connector::restoreStatus(), Reconnector::kGaveUp);
    EXPECT_EQ(notices.back().body, "Reconnecting did not succeed. Connect again when ready.");
}

TEST_F(Protection, WithReconnectingOffADropEndsTheBlockAtOnce) {
    enabled = false;
    connectAndWait(frankfurt);
    engine().die("VPN engine stopped unexpectedly.");
    settle();
    EXPECT_EQ(Connector::protection(), LeakProtection::Off);
    EXPECT_EQ(engine().blockedRestarts, 0);
    EXPECT_EQ(Connector::restoreStatus(), "");
}

TEST_F(Protection, AnotherProfileEndsTheBlockHeldForTheFirstsRestore) {
    connectAndWait(frankfurt);
    engine().die("VPN engine stopped unexpectedly.");
    const Profile paris = profile("Paris", kSplitTunnel, 6);
    connectAndWait(paris);
    settle();
    EXPECT_TRUE(Connector::isActive(paris));
    EXPECT_EQ(engine().blockedRestarts, 0);  // Paris started afresh, not Frankfurt's session
    EXPECT_EQ(engine().connects.back(), paris.ovpn);
    EXPECT_EQ(Connector::protection(), LeakProtection::NotAvailable);
    EXPECT_EQ(Connector::restoreStatus(), "");
}
