// The web sign-in facility with a real listener on a loopback port, a
// recorder in place of the system browser and a real HTTP client playing the
// browser that comes back.

#include "platform/web_auth.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/loop.h"
#include "support/loopback_port.h"
#include "support/playing_browser.h"
#include "support/recording_browser.h"

using namespace qel;

namespace {

constexpr const char* kLanding = "<!DOCTYPE html><title>TAVRIO</title><p>You are signed in.</p>";

class WebAuthTest : public ::testing::Test {
protected:
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Starts a sign-in and waits until it opened the browser (or ended).
    Future<std::string> start(std::string startUrl = "https://sso.example/start") {
        std::size_t opened = browser.opened.size();
        auto result = share(WebAuth::authenticate({std::move(startUrl), origin(), 300'000, kLanding}));
        test::runUntil([&] { return result.done() || browser.opened.size() > opened; });
        return result;
    }

    std::uint16_t port = test::freeLoopbackPort();
    test::RecordingBrowser browser;
    test::PlayingBrowser client;
};

// The failure code an authentication ended with.
std::string failureOf(const Future<std::string>& result) {
    try {
        result.get();
        return "none";
    } catch (const WebAuthError& e) {
        return std::string(webAuthCode(e.failure)) + ": " + e.what();
    }
}

}  // namespace

TEST_F(WebAuthTest, OnlyTheReturnOfTheBrowserEndsTheWait) {
    auto result = start();
    ASSERT_EQ(browser.opened, std::vector<std::string>{"https://sso.example/start"});

    struct Stray {
        const char* method;
        const char* target;
    };
    for (auto [method, target] :
         {Stray{"GET", "/favicon.ico"}, Stray{"GET", "/"}, Stray{"GET", "/?state=x"},
          Stray{"GET", "/?codes=1&errors=2"}, Stray{"GET", "/callback?code=x"}, Stray{"GET", "//?code=x"},
          Stray{"POST", "/?code=x"}, Stray{"HEAD", "/?code=x"}, Stray{"PUT", "/?error=x"}}) {
        EXPECT_EQ(client.visit(method, origin() + target).status, 404u) << method << " " << target;
        test::runFor(20);
        EXPECT_FALSE(result.done()) << method << " " << target;
    }
    EXPECT_EQ(browser.raised, 0);

    auto landing = client.get(origin() + "/?state=s%2B1&code=a%2Bb");
    EXPECT_EQ(landing.status, 200u);
    EXPECT_EQ(landing.contentType, "text/html");
    EXPECT_EQ(landing.cacheControl, "no-store");
    EXPECT_EQ(landing.body, kLanding);
    ASSERT_TRUE(test::runUntil([&] { return result.done(); }));
    EXPECT_EQ(result.get(), origin() + "/?state=s%2B1&code=a%2Bb");
    EXPECT_EQ(browser.raised, 1);
    // It takes one request only: the port is closed behind it.
    EXPECT_THROW(client.get(origin() + "/?code=again"), GErrorException);
    EXPECT_TRUE(test::canListenOn(port));
}

TEST_F(WebAuthTest, ANewSignInClosesTheListenerLeftFromTheEarlierOne) {
    auto first = start("https://sso.example/first");
    auto second = start("https://sso.example/second");
    ASSERT_TRUE(test::runUntil([&] { return first.done(); }));
    EXPECT_EQ(failureOf(first).substr(0, 8), "CANCELED");
    EXPECT_FALSE(second.done());
    EXPECT_EQ(client.get(origin() + "/?error=access_denied").status, 200u);
    ASSERT_TRUE(test::runUntil([&] { return second.done(); }));
    EXPECT_EQ(second.get(), origin() + "/?error=access_denied");
    EXPECT_EQ(browser.opened.size(), 2u);
}

TEST_F(WebAuthTest, ABrowserThatCannotStartEndsTheSignInAndFreesThePort) {
    browser.answer = false;
    auto refused = start();
    ASSERT_TRUE(refused.done());
    EXPECT_EQ(failureOf(refused), "BROWSER_FAILED: The web browser could not be started");
    EXPECT_TRUE(test::canListenOn(port));

    browser.throws = true;
    auto failed = start();
    ASSERT_TRUE(failed.done());
    EXPECT_EQ(failureOf(failed), "BROWSER_FAILED: The web browser could not be started: no browser installed");
    EXPECT_TRUE(test::canListenOn(port));
}
