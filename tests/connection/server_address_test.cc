/*
 * Checks how a server's address, host and IP are read from the text of an OpenVPN configuration.
 * The parsing cases are a plain table; the IP cases count lookups at a fake resolver to show which
 * calls reach DNS, which share an answer and which ask again. Futures finish on the main loop,
 * driven by runUntil, while the lookup's time limit follows the VirtualClock.
 */
#include <gtest/gtest.h>

#include <string>

#include "connection/connector.h"
#include "core/clock.h"
#include "support/fake_resolver.h"
#include "support/loop.h"
#include "virtual_time_engine.h"

using namespace qel;

namespace {

// The lookups are memoised in the controller: each case has its own.
class ServerIp : public ::testing::Test {
protected:
    ConnectionController controller{test::virtualTimeEngines()};
};

}  // namespace

TEST(ServerAddress, FromTheFirstRemoteLine) {
    struct Case {
        const char* text;
        const char* address;
        const char* host;
    };
    // Each row gives address and host. The host is cut off only at a single colon that has
    // something before it: vpn.example.com:1194 gives vpn.example.com, while 2001:db8::1:1194 and
    // :1194 stay whole. In rows with several remote lines the first that qualifies decides, so
    // host.example wins over other.
    const Case cases[] = {
        {"client\nremote vpn.example.com 1194 udp\n", "vpn.example.com:1194", "vpn.example.com"},
        {"remote 203.0.113.9\n", "203.0.113.9", "203.0.113.9"},
        {"remote 203.0.113.9 443\n", "203.0.113.9:443", "203.0.113.9"},
        // IPv6 literals: several colons keep the address whole.
        {"remote 2001:db8::1\n", "2001:db8::1", "2001:db8::1"},
        {"remote 2001:db8::1 1194 udp6\n", "2001:db8::1:1194", "2001:db8::1:1194"},
        // White space around the line and between the parts; CRLF line ends.
        {"  remote   host.example\t 1194  \r\nremote other 1\n", "host.example:1194", "host.example"},
        // A tab after the word, a comment, a bare word: none qualifies.
        {"remote\thost.example 1194\n# remote commented.example 1\n;remote semi.example 2\nremote\n", "-", "-"},
        {"#remote a 1\nremote b.example 2\n", "b.example:2", "b.example"},
        {"remote-random\nremote-cert-tls server\n", "-", "-"},
        {"client\ndev tun\n", "-", "-"},
        {"", "-", "-"},
        // A colon at the start is not a host and port.
        {"remote :1194\n", ":1194", ":1194"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Connector::parseServer(c.text), c.address) << c.text;
        EXPECT_EQ(Connector::serverHost(c.text), c.host) << c.text;
    }
}

TEST_F(ServerIp, LiteralsAndNoRemoteNeedNoLookup) {
    test::FakeResolver resolver;
    struct Case {
        const char* text;
        const char* ip;
    };
    const Case cases[] = {
        {"remote 203.0.113.9 1194\n", "203.0.113.9"},
        {"remote 2001:db8::1\n", "2001:db8::1"},
        {"client\n", "-"},
    };
    for (const auto& c : cases) {
        auto ip = Connector::serverIp(c.text);
        // Finished without running the main loop: a literal is its own answer, and a text without
        // remote gives "-".
        ASSERT_TRUE(ip.done()) << c.text;
        EXPECT_EQ(ip.get(), c.ip);
    }
    EXPECT_EQ(resolver.lookups(), 0);
}

TEST_F(ServerIp, CallersShareOneLookupAndKeepItsAnswer) {
    test::FakeResolver resolver;
    resolver.resolve("vpn.example.com", {"192.0.2.10"});
    // Holding the answer keeps the first lookup open while the second call arrives, so the two
    // have to share it.
    resolver.hold(true);
    VirtualClock clock;

    auto first = Connector::serverIp("remote vpn.example.com 1194 udp\n");
    auto second = Connector::serverIp("remote vpn.example.com 443 tcp\n");  // same host, other port
    EXPECT_FALSE(first.done());
    EXPECT_EQ(resolver.lookups(), 1);

    resolver.answerPending();
    ASSERT_TRUE(test::runUntil([&] { return first.done() && second.done(); }));
    EXPECT_EQ(first.get(), "192.0.2.10");
    EXPECT_EQ(second.get(), "192.0.2.10");

    auto later = Connector::serverIp("remote vpn.example.com\n");
    // Done at once, without the main loop: the answer is memoised by host, so the absent port
    // makes no difference.
    ASSERT_TRUE(later.done());
    EXPECT_EQ(later.get(), "192.0.2.10");
    EXPECT_EQ(resolver.lookups(), 1);
    clock.advance(6000);  // the spent time limit does nothing
}

TEST_F(ServerIp, FailedLookupGivesTheHostAndIsTriedAgain) {
    test::FakeResolver resolver;
    VirtualClock clock;
    auto ip = Connector::serverIp("remote gone.example 1194\n");
    ASSERT_TRUE(test::runUntil([&] { return ip.done(); }));
    // The host name itself stands in for the missing IP and is not memoised: the second call makes
    // lookup number 2.
    EXPECT_EQ(ip.get(), "gone.example");
    EXPECT_EQ(resolver.lookups(), 1);

    resolver.resolve("gone.example", {"192.0.2.77"});
    auto again = Connector::serverIp("remote gone.example 1194\n");
    ASSERT_TRUE(test::runUntil([&] { return again.done(); }));
    EXPECT_EQ(again.get(), "192.0.2.77");
    EXPECT_EQ(resolver.lookups(), 2);
    clock.advance(6000);
}

TEST_F(ServerIp, LookupGivesUpAfterSixSeconds) {
    test::FakeResolver resolver;
    resolver.resolve("slow.example", {"192.0.2.5"});
    resolver.hold(true);  // never answered
    VirtualClock clock;

    auto ip = Connector::serverIp("remote slow.example 1194\n");
    // One millisecond short of the limit the call still waits; the next one reaches 6000 ms and
    // ends it with the host name.
    clock.advance(5999);
    EXPECT_FALSE(ip.done());
    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return ip.done(); }));
    EXPECT_EQ(ip.get(), "slow.example");
    EXPECT_EQ(resolver.cancellations(), 1);  // the lookup itself was stopped

    // Not memoised: the next call asks again.
    resolver.hold(false);
    auto again = Connector::serverIp("remote slow.example 1194\n");
    ASSERT_TRUE(test::runUntil([&] { return again.done(); }));
    EXPECT_EQ(again.get(), "192.0.2.5");
    EXPECT_EQ(resolver.lookups(), 2);
    clock.advance(6000);
}

TEST_F(ServerIp, SystemResolverAnswersForLocalhost) {
    // No fake resolver here, so the answer depends on the machine: localhost may come back as IPv4
    // or IPv6.
    auto ip = Connector::serverIp("remote localhost 1194\n");
    ASSERT_TRUE(test::runUntil([&] { return ip.done(); }));
    EXPECT_TRUE(ip.get() == "127.0.0.1" || ip.get() == "::1") << ip.get();
}
