// An IP echo answer over the 64 KB of a lookup counts as no answer.

#include <gtest/gtest.h>

#include "connection_test_env.h"
#include "service/secure_store.h"
#include "support/loop.h"

using namespace qel;
using namespace qel::test;

namespace {

using IpEchoLimits = ConnectionTest;

}  // namespace

TEST_F(IpEchoLimits, AnOversizedAnswerFallsBackToTheKnownOwnAddress) {
    runTask(SecureStore::instance().write("real_ip", "198.51.100.1"));
    // Well-formed, and small enough for a service reply: only the echo's own
    // limit refuses it.
    echo.on("GET", "/", Reply::json(200, R"({"ip":"192.0.2.99","pad":")" + std::string(100 << 10, ' ') + "\"}"));
    Connector::init();
    ASSERT_TRUE(echo.waitForRequests(1));
    ASSERT_TRUE(runUntil([] { return Connector::publicIp() == "198.51.100.1"; }));
    runFor(100);
    EXPECT_EQ(Connector::realIp(), "198.51.100.1");
    EXPECT_EQ(runTask(SecureStore::instance().read("real_ip")), std::optional<std::string>("198.51.100.1"));
}
