// Pages that fail to load: the tab's own error with "Retry" in place of the
// engine's bare error page, a card page that cannot be reached still going
// to the system browser, and a return to the tab loading it again. Real
// engine, the fake site, and a TLS server whose certificate WebKit refuses.

#include <gtest/gtest.h>

#include "screens/widget_probe.h"
#include "support/loopback_port.h"
#include "tab_fixture.h"
#include "ui/neon_button.h"
#include "web/web_tab.h"

using namespace qel;
using test::waitFor;

namespace {

constexpr const char* loadFailed = "Could not load this page. Check your connection.";

class FailedLoads : public test::TabTest {
protected:
    // Whether the tab shows its error, and only that, for a while.
    bool showsError() {
        return waitFor([&] { return tab->error().has_value(); }) && *tab->error() == loadFailed &&
               staysFor(500, [&] { return tab->shown() == "error"; });
    }
};

}  // namespace

TEST_F(FailedLoads, TheTabShowsItsOwnErrorForFailuresOfThePageItself) {
    test::FakeService refused({.tls = true});  // a certificate WebKit does not trust
    const auto closed = "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort());
    service.on("GET", "/busy/", test::Reply::html(503, test::FakeSite::sitePage("Busy", "<p>busy</p>", true)));
    service.on("GET", "/crashed/", test::Reply::html(500, "<p>Internal error</p>"));
    service.on("GET", "/closed/", test::Reply::redirect(closed + "/page/"));
    service.on("GET", "/untrusted/", test::Reply::redirect(refused.baseUrl() + "/page/"));
    service.on("GET", "/missing/", test::Reply::html(404, test::FakeSite::sitePage("Gone", "<p>gone</p>", true)));
    struct Case {
        std::string path;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"/missing/", false}, {"/busy/", true}, {"/crashed/", true}, {"/closed/", true}, {"/untrusted/", true},
    };  // a failure last: the screenshot shows the tab's error
    for (const auto& c : cases) {
        makeTab(c.path);
        if (c.fails) {
            EXPECT_TRUE(showsError()) << c.path;
        } else {
            ASSERT_TRUE(waitForPage(c.path)) << c.path;
            EXPECT_EQ(tab->shown(), "page") << c.path;
            EXPECT_FALSE(tab->error()) << c.path;
        }
    }
    EXPECT_EQ(refused.requests("GET", "/page/").size(), 0u);  // refused before any request
    screenshot("web_tab_failed_load");
}

TEST_F(FailedLoads, RetryLoadsThePageOnceItWorks) {
    service.on("GET", "/busy/", test::Reply::html(502, "<p>Bad gateway</p>"));
    makeTab("/busy/");
    ASSERT_TRUE(showsError());
    auto* retry = test::findWidget<NeonButton>(tab->body());
    ASSERT_NE(retry, nullptr);

    // Still failing: the error again, from a fresh signed link.
    const auto links = site.linkPaths().size();
    retry->clicked();
    ASSERT_TRUE(waitFor([&] { return site.linkPaths().size() == links + 1; }));
    EXPECT_TRUE(showsError());

    service.on("GET", "/busy/", test::Reply::html(200, test::FakeSite::sitePage("Busy", "<p>back</p>", true)));
    retry->clicked();
    ASSERT_TRUE(waitForPage("/busy/"));
    EXPECT_EQ(tab->shown(), "page");
    EXPECT_FALSE(tab->error());
    EXPECT_EQ(eval("document.body.classList.contains('logged-in')"), "true");
}

TEST_F(FailedLoads, SelectingATabThatShowsAnErrorLoadsItAgain) {
    // The tab's own page fails: its address is its own path, which alone
    // would count as already shown.
    service.on("GET", "/my-account/orders/", test::Reply::html(503, "<p>busy</p>"));
    makeTab("/my-account/orders/");
    ASSERT_TRUE(showsError());
    service.off("GET", "/my-account/orders/");
    test::FakeSite again(service);
    const auto links = site.linkPaths().size();
    spawn(tab->resetToHome());
    ASSERT_TRUE(waitForPage("/my-account/orders/"));
    EXPECT_EQ(tab->shown(), "page");
    EXPECT_EQ(site.linkPaths().size(), links + 1);  // one fresh signed link
}

TEST_F(FailedLoads, CardPagesThatCannotBeReachedStillGoToTheSystemBrowser) {
    // "localhost" is the card payment domain of the tests.
    test::FakeService refused({.tls = true});
    const std::vector<std::string> cards = {
        "https://localhost:" + std::to_string(refused.port()) + "/c/pay/1",            // certificate refused
        "https://localhost:" + std::to_string(test::freeLoopbackPort()) + "/c/pay/2",  // nothing answers
    };
    service.on("GET", "/wp-json/qel/v1/order-status",
               test::Reply::json(200, R"({"id":812,"number":"812","paid":false,"total":"$5.00"})"));
    for (std::size_t i = 0; i < cards.size(); ++i) {
        // A tab of its own each time: watching ignores a second card page soon after the first.
        makeTab("/my-account/orders/");
        ASSERT_TRUE(waitForPage("/my-account/orders/"));
        service.on("GET", "/to-card/", test::Reply::redirect(cards[i]));
        eval("location.href = '/to-card/'; 1");
        ASSERT_TRUE(waitFor([&] { return opener.opened.size() == i + 1; })) << cards[i];
        EXPECT_EQ(opener.opened.back(), cards[i]);
        EXPECT_TRUE(tab->watching());
        ASSERT_TRUE(waitForPage("/my-account/orders/"));
        EXPECT_FALSE(tab->error()) << cards[i];
        EXPECT_EQ(tab->shown(), "page");
    }
}
