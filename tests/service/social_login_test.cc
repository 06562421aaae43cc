// Social sign-in end to end: the fake service for the code exchange, a
// recorder in place of the system browser and a real HTTP client playing the
// browser that comes back to the loopback listener.

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/errors.h"
#include "core/settings.h"
#include "platform/web_auth.h"
#include "service/api.h"
#include "support/fake_service.h"
#include "support/loop.h"
#include "support/loopback_port.h"
#include "support/playing_browser.h"
#include "support/recording_browser.h"
#include "support/service_env.h"

using namespace qel;
using test::Reply;

namespace {

constexpr const char* kExchange = "/wp-json/tavrio-social/v1/app/exchange";
const SocialProvider kGoogle{"google", "Google", "https://www.tavrio.com/social/start?provider=google"};

class SocialLogin : public ::testing::Test {
protected:
    // Each test begins with the token "old" stored, so a sign-in that must store nothing can be
    // checked by finding it still there.
    void SetUp() override { env.signIn("old"); }

    // Starts a sign-in and waits until it opened the browser (or ended).
    Future<bool> start(SocialProvider provider = kGoogle, Cancellable cancel = Cancellable()) {
        // Counted before the start, so that only a newly opened page ends the wait, even in a test
        // that signs in more than once. A sign-in that fails before it opens the browser ends the
        // wait through done().
        std::size_t opened = browser.opened.size();
        auto result = share(Api::socialLogin(std::move(provider), std::move(cancel)));
        test::runUntil([&] { return result.done() || browser.opened.size() > opened; });
        return result;
    }

    // The browser comes back to the listener with this path and query.
    test::Visit comeBack(const std::string& target) {
        // The port is read from the settings at each call, so this also reaches the listener of
        // tests that put in a port of their own.
        return client.get("http://127.0.0.1:" + std::to_string(Settings::get().socialLoopbackPort) + target);
    }

    // How a sign-in ended, as a caller tells endings apart.
    static std::string outcome(const Future<bool>& result) {
        if (!result.done()) return "still waiting";
        try {
            return result.get() ? "signed in" : "abandoned";
        } catch (const ApiException& e) {
            // The suffix makes an exact comparison cover the flags too: a plain message means that
            // neither unauthorized nor notFound was set.
            return "ApiException \"" + e.message + "\"" + (e.unauthorized || e.notFound ? " with a flag" : "");
        } catch (const WebAuthError& e) {
            return std::string("WebAuthError ") + std::string(webAuthCode(e.failure));
        } catch (const ReplyFormatError&) {
            return "ReplyFormatError";
        }
    }

    // One whole sign-in whose browser comes back with target.
    std::string signInComingBackWith(const std::string& target) {
        auto result = start();
        // Without an opened browser there is no listener to come back to, so the early ending is
        // reported as it is.
        if (result.done()) return outcome(result);
        // The browser's page waits for the exchange and tells how it ended.
        auto landing = comeBack(target);
        // The listener holds its answer until the exchange is over, so the sign-in has already
        // ended when the page arrives.
        EXPECT_TRUE(result.done()) << target;
        EXPECT_EQ(landing.status, 200u) << target;
        EXPECT_EQ(landing.contentType, "text/html") << target;
        // Both loops below check in both directions: the lines of one page must be present and
        // those of the other absent.
        const bool signedIn = outcome(result) == "signed in";
        for (const char* line : {"You are signed in.", "You can close this tab and go back to the TAVRIO app."})
            EXPECT_EQ(landing.body.find(line) != std::string::npos, signedIn) << target << ": " << line;
        for (const char* line : {"Sign-in did not finish.", "Go back to the TAVRIO app to see why."})
            EXPECT_EQ(landing.body.find(line) != std::string::npos, !signedIn) << target << ": " << line;
        // The expectation above does not stop the test, so this wait still gives a late sign-in
        // the chance to end before its outcome is read.
        test::runUntil([&] { return result.done(); });
        return outcome(result);
    }

    test::FakeService service;
    // Built after service, which it is given, and destroyed before it.
    test::ServiceEnv env{service};
    test::RecordingBrowser browser;
    test::PlayingBrowser client;
};

// Most tests take a port of their own; those of the fixed port run one at a
// time all the same (see tests/CMakeLists.txt).
class SocialLoginOwnPort : public SocialLogin {
protected:
    std::uint16_t port = test::freeLoopbackPort();
    // Follows port, whose value it uses. Both are set up before a test body runs, so a sign-in
    // started there already listens on the test's own port.
    test::SignInPortSetting setting{port};
};

}  // namespace

TEST_F(SocialLogin, TheStartUrlCarriesTheReturnAddressOnTheFixedPort) {
    // The addresses expected below have 43823 written into them, so a changed default should fail
    // here first.
    ASSERT_EQ(Settings::get().socialLoopbackPort, 43823u);
    struct Case {
        std::string start;
        std::string opened;
    };
    const std::string appReturn = "app_return=http%3A%2F%2F127.0.0.1%3A43823%2F";
    // The first address already has a query, so the return address is joined with "&"; the second
    // has none and gets "?".
    std::vector<Case> cases = {
        {"https://www.tavrio.com/social/start?provider=google",
         "https://www.tavrio.com/social/start?provider=google&" + appReturn},
        {"https://login.example/apple", "https://login.example/apple?" + appReturn},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A token and a code of its own for each round, so that a value left from the round before
        // cannot pass.
        std::string token = "tok-" + std::to_string(++n);
        service.on("POST", kExchange, Reply::json(200, R"({"token":")" + token + R"("})"));
        auto result = start({"id", "Label", c.start});
        ASSERT_EQ(browser.opened.back(), c.opened);
        auto landing = comeBack("/?code=code-" + std::to_string(n));
        EXPECT_EQ(landing.status, 200u);
        // The address of this page carries the sign-in code, and the answer forbids caching.
        EXPECT_EQ(landing.cacheControl, "no-store");
        ASSERT_TRUE(test::runUntil([&] { return result.done(); }));
        EXPECT_EQ(outcome(result), "signed in");
        EXPECT_EQ(env.storedToken(), std::optional<std::string>(token));

        auto exchange = service.lastRequest("POST", kExchange);
        EXPECT_EQ(exchange.body, R"({"code":"code-)" + std::to_string(n) + R"("})");
        EXPECT_EQ(exchange.header("Content-Type"), std::optional<std::string>("application/json"));
        // The account is signed in with "old", yet the exchange goes out without that token.
        EXPECT_EQ(exchange.header("Authorization"), std::nullopt);
        // The running count shows that each finished sign-in raised the window exactly once.
        EXPECT_EQ(browser.raised, n);
    }
    EXPECT_TRUE(test::canListenOn(43823));
}

TEST_F(SocialLoginOwnPort, TheCallbackQueryDecidesWhetherTheCodeIsExchanged) {
    service.on("POST", kExchange, Reply::json(200, R"({"token":"new"})"));
    struct Case {
        std::string target;
        std::string outcome;
        std::size_t exchanges;
    };
    const std::string didNotFinish = "ApiException \"Sign-in did not finish. Please try again.\"";
    // An error wins over a code in either order, and both "+" and %20 decode to a space. The bytes
    // FF and FE are not UTF-8 and become one replacement character each. An empty error counts as
    // absent, so the last case goes on to exchange c2. That case has to stay last, because it
    // replaces the "old" token which the others expect to find.
    for (const auto& c : std::vector<Case>{
             {"/?error=access_denied&code=c1", "ApiException \"access_denied\"", 0},
             {"/?code=c1&error=Access+was%20denied%21", "ApiException \"Access was denied!\"", 0},
             {"/?error=%FF%FEno", "ApiException \"\xEF\xBF\xBD\xEF\xBF\xBDno\"", 0},
             {"/?code=&state=s", didNotFinish, 0},
             {"/", didNotFinish, 0},
             {"/?error=", didNotFinish, 0},
             {"/?error=&code=c2", "signed in", 1},
         }) {
        // Forgets the requests of the previous case, so the count below belongs to this one.
        service.clearRequests();
        EXPECT_EQ(signInComingBackWith(c.target), c.outcome) << c.target;
        auto exchanges = service.requests("POST", kExchange);
        ASSERT_EQ(exchanges.size(), c.exchanges) << c.target;
        if (c.exchanges) {
            EXPECT_EQ(exchanges[0].body, R"({"code":"c2"})");
            EXPECT_EQ(env.storedToken(), std::optional<std::string>("new"));
        } else {
            EXPECT_EQ(env.storedToken(), std::optional<std::string>("old")) << c.target;
        }
    }
}

TEST_F(SocialLoginOwnPort, ARefusedExchangeStoresNothing) {
    const std::string failed = "ApiException \"Sign-in failed. Please try again.\"";
    struct Case {
        Reply reply;
        std::string outcome;
    };
    // A missing or null token without a usable error gives the general message, whatever the
    // status. An error from the service is shown as it came, with the number 42 turned into text.
    // A token that is a number is not converted in that way: it ends as ReplyFormatError.
    for (const auto& c : std::vector<Case>{
             {Reply::json(200, R"({"user":"x"})"), failed},
             {Reply::json(200, R"({"token":null,"error":null})"), failed},
             {Reply::json(200, R"(["token"])"), failed},
             {Reply::html(500, "<html>error</html>"), failed},
             {Reply::json(400, R"({"error":"The code has expired."})"), "ApiException \"The code has expired.\""},
             {Reply::json(403, R"({"error":42})"), "ApiException \"42\""},
             {Reply::json(200, R"({"token":7})"), "ReplyFormatError"},
         }) {
        service.on("POST", kExchange, c.reply);
        EXPECT_EQ(signInComingBackWith("/?code=c"), c.outcome) << c.reply.body;
        EXPECT_EQ(env.storedToken(), std::optional<std::string>("old")) << c.reply.body;
    }
}

TEST_F(SocialLoginOwnPort, AFaviconRequestBeforeTheCallbackDoesNotEndTheSignIn) {
    service.on("POST", kExchange, Reply::json(200, R"({"token":"new"})"));
    auto result = start();
    EXPECT_EQ(comeBack("/favicon.ico").status, 404u);
    // Leaves a little real time in which a wrongly ended sign-in would show.
    test::runFor(50);
    EXPECT_EQ(outcome(result), "still waiting");
    EXPECT_TRUE(service.requests().empty());

    EXPECT_EQ(comeBack("/?code=c").status, 200u);
    ASSERT_TRUE(test::runUntil([&] { return result.done(); }));
    EXPECT_EQ(outcome(result), "signed in");
}

TEST_F(SocialLoginOwnPort, NothingBackWithinFiveMinutesIsAbandonedAndFreesThePort) {
    // Made before the sign-in starts, so that its time limit runs on this clock.
    VirtualClock clock;
    auto result = start();
    ASSERT_EQ(browser.opened.size(), 1u);
    // Five minutes are 300000 ms; this stops one millisecond short, with the port still held.
    clock.advance(299'999);
    test::runFor(20);
    EXPECT_EQ(outcome(result), "still waiting");
    EXPECT_FALSE(test::canListenOn(port));

    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return result.done(); }));
    // Running out of time is an answer of false, not an exception.
    EXPECT_EQ(outcome(result), "abandoned");
    EXPECT_TRUE(test::canListenOn(port));
    EXPECT_EQ(browser.raised, 0);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(SocialLoginOwnPort, APortAlreadyTakenIsPassedOnBeforeTheBrowserOpens) {
    test::PortTaker other(port);
    auto result = start();
    // The listener is opened before the browser, so the failure is already there when start
    // returns.
    ASSERT_TRUE(result.done());
    EXPECT_EQ(outcome(result), "WebAuthError LISTEN_FAILED");
    try {
        result.get();
    } catch (const std::exception& e) {
        // The message names the address that was in use.
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port)), std::string::npos) << e.what();
    }
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(SocialLoginOwnPort, ACancelledSignInFreesThePortAndMakesNoExchange) {
    service.on("POST", kExchange, Reply::json(200, R"({"token":"new"})"));
    Cancellable cancel;
    auto result = start(kGoogle, cancel);
    // The sign-in got a copy of cancel, and cancelling this one reaches it.
    cancel.cancel();
    ASSERT_TRUE(test::runUntil([&] { return result.done(); }));
    EXPECT_EQ(outcome(result), "abandoned");
    EXPECT_TRUE(test::canListenOn(port));
    // Nothing listens on the port any more, so the late browser fails to connect at all.
    EXPECT_THROW(comeBack("/?code=late"), GErrorException);
    EXPECT_TRUE(service.requests("POST", kExchange).empty());
    EXPECT_EQ(env.storedToken(), std::optional<std::string>("old"));
}

TEST_F(SocialLoginOwnPort, APasswordSignInCancelsTheSocialSignInBeforeItsTokenIsStored) {
    service.on("POST", kExchange, Reply::json(200, R"({"token":"social"})"));
    // The two answers carry different tokens, so the stored one tells which sign-in won.
    service.on("POST", "/wp-json/qel/v1/login", Reply::json(200, R"({"token":"password"})"));
    auto social = start();
    // The social sign-in is still waiting for its browser here; the password sign-in ends it
    // without any call from the test.
    test::runTask(Api::login("a", "pw"));
    ASSERT_TRUE(test::runUntil([&] { return social.done(); }));
    EXPECT_EQ(outcome(social), "abandoned");
    EXPECT_TRUE(test::canListenOn(port));
    EXPECT_TRUE(service.requests("POST", kExchange).empty());
    EXPECT_EQ(env.storedToken(), std::optional<std::string>("password"));
}

TEST_F(SocialLogin, AnAccountAnsweredAfterItsCancelStoresNothing) {
    service.on("POST", "/wp-json/qel/v1/register", Reply::json(200, R"({"token":"new"})"));
    Cancellable cancel;
    auto created = share(Api::registerAccount("bob", "b@x", "pw", cancel));
    // Cancelled right after the start, before the loop has run to take in the answer that is
    // waiting at the service.
    cancel.cancel();
    ASSERT_TRUE(test::runUntil([&] { return created.done(); }));
    // As with the social sign-in, a cancelled registration gives false instead of throwing.
    EXPECT_FALSE(created.get());
    EXPECT_EQ(env.storedToken(), std::optional<std::string>("old"));
}
