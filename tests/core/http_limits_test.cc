// HTTP replies that are too large or too slow, against real servers on
// 127.0.0.1: the body limit holds while the body arrives, and no request
// waits without end.

#include <gtest/gtest.h>

#include "core/async.h"
#include "core/clock.h"
#include "core/http.h"
#include "support/fake_service.h"
#include "support/hostile_server.h"
#include "support/loop.h"

using namespace qel;

namespace {

constexpr std::uint64_t kHugeBody = 50ull << 20;
// More than the kernel holds in the two sockets' buffers of a connection on
// 127.0.0.1 that the client stopped reading (a few hundred KB).
constexpr std::uint64_t kBuffers = 1 << 20;

}  // namespace

TEST(HttpLimits, AHugeBodyIsRefusedWhileItArrives) {
    // With "Content-Length" the answer is refused from its head; without, the
    // reading stops one byte past the limit.
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "not announced");
        test::HostileServer server({.bodyBytes = kHugeBody, .announceLength = announced});
        try {
            test::runTask(httpSend({.url = server.url("/profiles")}));
            ADD_FAILURE() << "a 50 MB body was taken";
        } catch (const ReplyTooLargeError& e) {
            EXPECT_STREQ(e.what(), "The reply is larger than 4194304 bytes");
        }
        // The client dropped the connection before the server was through.
        ASSERT_TRUE(test::runUntil([&] { return server.finished() == 1; }));
        EXPECT_EQ(server.closedEarly(), 1u);
        // What the client read and what the sockets' buffers took: from the
        // head alone nothing, else the 4 MB of the limit.
        EXPECT_LT(server.bytesSent(), (announced ? 0 : kDefaultBodyLimitBytes) + kBuffers) << server.bytesSent();
    }
}

TEST(HttpLimits, TheLimitIsExact) {
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "not announced");
        test::HostileServer server({.bodyBytes = 1000, .announceLength = announced});
        auto reply = test::runTask(httpSend({.url = server.url("/"), .maxBodyBytes = 1000}));
        EXPECT_EQ(reply.body.size(), 1000u);
        EXPECT_THROW(test::runTask(httpSend({.url = server.url("/"), .maxBodyBytes = 999})), ReplyTooLargeError);
    }
}

TEST(HttpLimits, ARequestWithoutALimitOfItsOwnGetsThirtySeconds) {
    test::FakeService service;
    service.on("GET", "/hang", test::Reply::hang());
    VirtualClock clock;
    Clock::install(&clock);
    for (std::int64_t asked : {std::int64_t(0), kDefaultRequestLimitMs}) {
        SCOPED_TRACE(asked);
        HttpRequest request{.url = service.url("/hang")};
        request.timeoutMs = asked;
        auto reply = share(httpSend(std::move(request)));
        ASSERT_TRUE(test::runUntil([&] { return service.requests().size() == (asked ? 2u : 1u); }));
        clock.advance(kDefaultRequestLimitMs - 1);
        test::runFor(50);
        EXPECT_FALSE(reply.done());
        clock.advance(1);
        ASSERT_TRUE(test::runUntil([&] { return reply.done(); }));
        EXPECT_THROW(reply.get(), TimeoutError);
    }
    Clock::install(nullptr);
}
