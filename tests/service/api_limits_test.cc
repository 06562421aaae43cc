// A hostile or broken service: replies nested without end, bodies of 50 MB
// and no answer at all end every call the way the callers already handle.

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/errors.h"
#include "service/api.h"
#include "support/fake_service.h"
#include "support/hostile_server.h"
#include "support/loop.h"
#include "support/service_env.h"

using namespace qel;
using test::Reply;

namespace {

// Feeds the Api calls replies that are too deep, too large or never finished, and checks that each
// ends in an exception callers already know, with the stored token intact. The calls sit in a
// table with the route they use, so one loop can script the route, run the call and turn its
// ending into a string to compare. The expected ending for deep JSON is not written down but
// measured first with an HTML reply. Size is tested against a separate server that counts what it
// sent, and the time limit with a virtual clock, so no test waits thirty seconds.
class ApiLimits : public ::testing::Test {
protected:
    void SetUp() override { env.signIn("tok"); }

    test::FakeService service;
    test::ServiceEnv env{service};
};

// The calls return different types; wrapping each in a Task<void> lets them share one table. The
// method and path must name the route the call really uses, because the answers are scripted by
// them.
struct Call {
    const char* name;
    const char* method;
    const char* path;
    std::function<Task<void>()> run;
};

std::vector<Call> calls() {
    return {
        {"login", "POST", "/wp-json/qel/v1/login", []() -> Task<void> { co_await Api::login("a", "b"); }},
        {"register", "POST", "/wp-json/qel/v1/register",
         []() -> Task<void> {
             // Kept as a local of the coroutine, so it lives until the registration has been
             // awaited.
             Cancellable cancel;
             auto registering = Api::registerAccount("a", "b", "c", cancel);
             co_await std::move(registering);
         }},
        {"profiles", "GET", "/wp-json/qel/v1/profiles", []() -> Task<void> { co_await Api::profiles(); }},
        {"webLink", "POST", "/wp-json/qel/v1/web-link", []() -> Task<void> { co_await Api::webLink("/x/"); }},
        {"orderStatus", "GET", "/wp-json/qel/v1/order-status", []() -> Task<void> { co_await Api::orderStatus(); }},
        {"trialOffer", "GET", "/wp-json/qel/v1/trial-locations", []() -> Task<void> { co_await Api::trialOffer(); }},
        {"startTrial", "POST", "/wp-json/qel/v1/trial", []() -> Task<void> { co_await Api::startTrial("a"); }},
    };
}

// How a call ended, as a caller tells endings apart.
template <typename T>
std::string outcome(Task<T> task) {
    // Types not listed here pass through and fail the test, so an unexpected kind of ending cannot
    // be mistaken for a known one.
    try {
        test::runTask(std::move(task));
        return "done";
    } catch (const ApiException& e) {
        return "ApiException \"" + e.message + "\"" + (e.unauthorized ? " unauthorized" : "") +
               (e.notFound ? " notFound" : "");
    } catch (const ReplyFormatError&) {
        return "ReplyFormatError";
    } catch (const ReplyTooLargeError&) {
        return "ReplyTooLargeError";
    } catch (const NetworkError&) {
        return "NetworkError";
    } catch (const TimeoutError&) {
        return "TimeoutError";
    }
}

// A depth of 3 gives "[[[]]]".
std::string deepArray(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST_F(ApiLimits, DeepJsonFailsLikeAReplyThatIsNotJson) {
    const std::string deep = deepArray(100'000);
    // Puts the nesting inside the member that failure messages are read from.
    const std::string deepError = R"({"error":)" + deep + "}";
    for (const auto& call : calls()) {
        for (unsigned status : {200u, 400u}) {
            SCOPED_TRACE(std::string(call.name) + " " + std::to_string(status));
            // Finds out how this call reports a body that is not JSON at this status. The answer
            // varies: login gives ReplyFormatError for 200 but its fixed message for 400.
            service.on(call.method, call.path, Reply::html(status, "<html>down for maintenance</html>"));
            const std::string notJson = outcome(call.run());
            // Without this, a call that accepted both the HTML and the deep JSON would pass the
            // comparison below.
            EXPECT_NE(notJson, "done");
            for (const std::string& body : {deep, deepError}) {
                service.on(call.method, call.path, Reply::json(status, body));
                // The body has at least 200,000 characters, so only its beginning goes into the
                // failure text.
                EXPECT_EQ(outcome(call.run()), notJson) << body.substr(0, 12);
            }
        }
    }
    EXPECT_EQ(env.storedToken(), std::optional<std::string>("tok"));
}

TEST_F(ApiLimits, AHugeBodyIsANetworkFailureCutShort) {
    // With no length announced, the client can notice the size only while reading.
    test::HostileServer hostile({.bodyBytes = 50ull << 20, .announceLength = false});
    env.useUrl(hostile.baseUrl());
    EXPECT_EQ(outcome(Api::profiles()), "ReplyTooLargeError");
    EXPECT_EQ(outcome(Api::login("a", "b")), "ReplyTooLargeError");
    EXPECT_EQ(env.storedToken(), std::optional<std::string>("tok"));
    // The client may return before the server has seen the connection close, so the counters are
    // read only once both transfers have ended there.
    ASSERT_TRUE(test::runUntil([&] { return hostile.finished() == 2; }));
    EXPECT_EQ(hostile.closedEarly(), 2u);
    // Each read up to its 4 MB limit, plus what the sockets' buffers took.
    EXPECT_LT(hostile.bytesSent(), 2 * (kDefaultBodyLimitBytes + (1u << 20))) << hostile.bytesSent();
}

TEST_F(ApiLimits, AServiceThatNeverAnswersGivesUpAfterThirtySeconds) {
    service.on("GET", "/wp-json/qel/v1/profiles", Reply::hang());
    VirtualClock clock;
    // Installed before the call starts, so that its time limit is counted on this clock.
    Clock::install(&clock);
    auto profiles = share(Api::profiles());
    // Time may move only after the request has reached the server; otherwise the test would not
    // show a call waiting for its answer.
    ASSERT_TRUE(service.waitForRequests(1));
    clock.advance(29'999);
    // Gives the loop real time, so that a limit firing too early would show in the next check.
    test::runFor(50);
    EXPECT_FALSE(profiles.done());
    // Brings the total to exactly 30,000 ms.
    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return profiles.done(); }));
    EXPECT_THROW(profiles.get(), TimeoutError);
    Clock::install(nullptr);
}
