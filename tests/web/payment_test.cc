// Card payments handed to the system browser and watched until paid, and the
// browser panel that stands in when the embedded browser cannot start. Long
// rules run in virtual time; pages and the service are real.

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <fstream>

#include "core/clock.h"
#include "core/paths.h"
#include "core/text.h"
#include "service/api.h"
#include "tab_fixture.h"
#include "ui/app_resumed.h"
#include "ui/neon_button.h"
#include "web/browser_view.h"
#include "web/embedded_browser.h"
#include "web/payment_done.h"
#include "web/web_tab.h"

using namespace qel;
using test::runFor;
using test::runTask;
using test::waitFor;

namespace {

const char* orderStatus = "/wp-json/qel/v1/order-status";

// The first button inside a widget whose text is label.
Gtk::Button* findButton(Gtk::Widget& root, const std::string& label) {
    if (auto* button = dynamic_cast<Gtk::Button*>(&root)) {
        std::function<bool(Gtk::Widget&)> hasLabel = [&](Gtk::Widget& w) -> bool {
            if (auto* l = dynamic_cast<Gtk::Label*>(&w); l && l->get_text() == label) return true;
            if (auto* c = dynamic_cast<Gtk::Container*>(&w))
                for (auto* child : c->get_children())
                    if (hasLabel(*child)) return true;
            return false;
        };
        if (hasLabel(*button)) return button;
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&root))
        for (auto* child : container->get_children())
            if (auto* found = findButton(*child, label)) return found;
    return nullptr;
}

Gtk::Button* findTooltip(Gtk::Widget& root, const std::string& tooltip) {
    if (auto* button = dynamic_cast<Gtk::Button*>(&root); button && button->get_tooltip_text() == tooltip)
        return button;
    if (auto* container = dynamic_cast<Gtk::Container*>(&root))
        for (auto* child : container->get_children())
            if (auto* found = findTooltip(*child, tooltip)) return found;
    return nullptr;
}

std::string orderJson(int id, bool paid, const std::string& total = "$5.00") {
    return R"({"id":)" + std::to_string(id) + R"(,"number":")" + std::to_string(id) + R"(","paid":)" +
           (paid ? "true" : "false") + R"(,"total":")" + total + "\"}";
}

class Payment : public test::TabTest {
protected:
    // Installs a virtual clock for the rest of the test; it outlives the
    // window, whose timers may have been made on it.
    VirtualClock& useVirtualTime() { return clock_.emplace(); }
    // The tab on the orders list, ready.
    void openOrders() {
        makeTab("/my-account/orders/");
        ASSERT_TRUE(waitForPage("/my-account/orders/"));
    }
    std::vector<std::optional<std::string>> statusIds() {
        std::vector<std::optional<std::string>> ids;
        for (const auto& r : service.requests("GET", orderStatus)) ids.push_back(r.queryParam("id"));
        return ids;
    }
    std::size_t orderListLinks() {
        std::size_t n = 0;
        for (const auto& p : site.linkPaths()) n += p == "/my-account/orders/";
        return n;
    }
    // Hands a card page to the tab as its URL handling would, and waits
    // until watching settled (the orders list loaded, the first check sent).
    void startWatching() {
        spawn(tab->payInBrowser("https://localhost/pay/cs_1"));
        ASSERT_TRUE(waitFor([&] { return !statusIds().empty() && !tab->checking(); }));
    }

    std::optional<VirtualClock> clock_;
};

}  // namespace

TEST_F(Payment, CardPageRedirectsGoToTheBrowserOnceAndNeverBecomeThePage) {
    // The card provider: HTTPS on "localhost" (the card payment domain of
    // the tests), whose addresses send the browser on twice more.
    test::FakeService provider({.tls = true});
    EmbeddedBrowser::allowCertificateForTests(QEL_SOURCE_DIR "/tests/support/tls/server.pem", "localhost");
    const std::string card = "https://localhost:" + std::to_string(provider.port());
    provider.on("GET", "/c/pay/1", test::Reply::redirect(card + "/c/pay/2"));
    provider.on("GET", "/c/pay/2", test::Reply::redirect(card + "/c/pay/3"));
    provider.on("GET", "/c/pay/3", test::Reply::html(200, "<!doctype html><p>Enter your card</p>"));
    service.on("GET", "/checkout/order-pay/812/", test::Reply::redirect(card + "/c/pay/1"));
    service.on("GET", orderStatus, test::Reply::json(200, orderJson(812, false)));
    openOrders();
    // Virtual time stands still, so that however slowly the pages come, all
    // three count as within a second; the orders list waits for them.
    useVirtualTime();
    site.setLinkDelay(6000);
    const auto before = orderListLinks();

    bool cardWasUrl = false;
    auto sample = [&] {
        cardWasUrl = cardWasUrl || tab->url().find("localhost") != std::string::npos;
        return true;
    };
    eval("document.getElementById('pay-812').click(); 1");
    ASSERT_TRUE(waitFor([&] { return sample() && provider.requests("GET", "/c/pay/3").size() == 1; }));
    ASSERT_TRUE(
        waitFor([&] { return sample() && tab->view()->url().find("/my-account/orders/") != std::string::npos; }));
    ASSERT_TRUE(waitForPage("/my-account/orders/"));
    EXPECT_TRUE(staysFor(1000, sample));
    // The address the provider settled on goes to the system browser.
    EXPECT_EQ(opener.opened, std::vector<std::string>{card + "/c/pay/3"});
    EXPECT_EQ(orderListLinks(), before + 1);
    EXPECT_FALSE(cardWasUrl);
    EXPECT_EQ(tab->url(), service.url("/my-account/orders/"));
    EXPECT_TRUE(tab->watching());
    EXPECT_TRUE(tab->bannerShown());
    EXPECT_EQ(tab->loginRetries(), 0);  // the card pages never counted as signed out
    screenshot("web_tab_paying");
}

TEST_F(Payment, CardPagesNeverShowInTheViewWhileCardFieldsInTheCheckoutDo) {
    test::FakeService provider({.tls = true});
    EmbeddedBrowser::allowCertificateForTests(QEL_SOURCE_DIR "/tests/support/tls/server.pem", "localhost");
    const std::string card = "https://localhost:" + std::to_string(provider.port());
    provider.on("GET", "/c/card", test::Reply::html(200, R"(<!doctype html><img src="/c/card.png"><p>Your card</p>)"));
    provider.on("GET", "/c/fields", test::Reply::html(200, R"(<!doctype html><img src="/c/fields.png"><input>)"));
    for (const char* image : {"/c/card.png", "/c/fields.png"}) provider.on("GET", image, test::Reply::text(200, "x"));
    service.on("GET", "/to-card/", test::Reply::redirect(card + "/c/card?via=redirect"));
    service.on("GET", orderStatus, test::Reply::json(200, orderJson(812, false)));
    site.page("/checkout/", test::FakeSite::sitePage("Checkout",
                                                     R"(<a id="link" href=")" + card + R"(/c/card?via=link">Pay</a>
<a id="redirect" href="/to-card/">Pay</a> <a id="window" target="_blank" href=")" +
                                                         card + R"(/c/card?via=window">Pay</a>
<iframe src=")" + card + R"(/c/fields"></iframe>)",
                                                     true));
    makeTab("/checkout/");
    ASSERT_TRUE(waitForPage("/checkout/"));
    // The card fields framed in the checkout load as they are.
    ASSERT_TRUE(waitFor([&] { return provider.requests("GET", "/c/fields.png").size() == 1; }));
    auto& clock = useVirtualTime();

    bool cardWasUrl = false;
    auto sample = [&] {
        cardWasUrl = cardWasUrl || tab->url().find("localhost") != std::string::npos;
        return true;
    };
    struct Case {
        std::string how;
        std::string script;
        std::string opened;
    };
    const std::vector<Case> cases = {
        {"link", "document.getElementById('link').click()", card + "/c/card?via=link"},
        {"redirect", "document.getElementById('redirect').click()", card + "/c/card?via=redirect"},
        {"script", "location.href = '" + card + "/c/card?via=script#s'", card + "/c/card?via=script#s"},
        {"new window", "document.getElementById('window').click()", card + "/c/card?via=window"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        eval(c.script + "; 1");
        ASSERT_TRUE(waitFor([&] { return sample() && opener.opened.size() == i + 1; })) << c.how;
        EXPECT_EQ(opener.opened[i], c.opened) << c.how;
        ASSERT_TRUE(waitForPage("/my-account/orders/")) << c.how;  // the tab shows the orders instead
        EXPECT_TRUE(staysFor(300, sample));
        EXPECT_EQ(opener.opened.size(), i + 1) << c.how;
        EXPECT_TRUE(tab->watching());
        clock.advance(3500);  // past the guard against a second card page
        spawn(tab->load("/checkout/"));
        ASSERT_TRUE(waitForPage("/checkout/")) << c.how;
    }
    // No card page ever rendered: none of them asked for its image.
    EXPECT_TRUE(provider.requests("GET", "/c/card.png").empty());
    EXPECT_FALSE(cardWasUrl);
    EXPECT_GE(provider.requests("GET", "/c/fields.png").size(), cases.size());
}

TEST_F(Payment, WatchingKeepsTheFirstOrderIdDoesNotDoubleChecksAndEndsAfter30Minutes) {
    openOrders();
    auto& clock = useVirtualTime();
    // The first answer names order 812; a later one talks of a newer order.
    service.sequence(
        "GET", orderStatus,
        {test::Reply::json(200, orderJson(812, false)), test::Reply::json(200, orderJson(900, false)).after(1500),
         test::Reply::json(200, orderJson(900, false))});
    startWatching();
    EXPECT_EQ(statusIds(), std::vector<std::optional<std::string>>{std::nullopt});  // the service picks the order
    EXPECT_EQ(tab->watchOrderId(), 812);
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://localhost/pay/cs_1"});

    clock.advance(4000);  // second check: its answer takes 1.5 s
    ASSERT_TRUE(waitFor([&] { return statusIds().size() == 2; }));
    EXPECT_TRUE(tab->checking());
    clock.advance(4000);  // still waiting: no second request on top
    runFor(200);
    EXPECT_EQ(statusIds().size(), 2u);
    ASSERT_TRUE(waitFor([&] { return !tab->checking(); }));
    clock.advance(4000);
    ASSERT_TRUE(waitFor([&] { return statusIds().size() == 3 && !tab->checking(); }));
    for (const auto& id : statusIds()) EXPECT_NE(id, std::optional<std::string>("900"));
    EXPECT_EQ(statusIds().back(), std::optional<std::string>("812"));
    EXPECT_EQ(tab->watchOrderId(), 812);

    // 30 minutes after the start the next check ends watching without a request.
    clock.advance(30 * 60 * 1000 - 4000 - 12000);  // to 29:56
    ASSERT_TRUE(waitFor([&] { return !tab->checking(); }));
    EXPECT_TRUE(tab->watching());
    auto sent = statusIds().size();
    clock.advance(4000);
    runFor(100);
    EXPECT_FALSE(tab->watching());
    EXPECT_FALSE(tab->bannerShown());
    EXPECT_EQ(statusIds().size(), sent);
    clock.advance(60000);
    runFor(100);
    EXPECT_EQ(statusIds().size(), sent);
}

TEST_F(Payment, AnAnswerWithoutAnOrderIdLeavesTheServiceToPick) {
    openOrders();
    auto& clock = useVirtualTime();
    service.sequence("GET", orderStatus,
                     {test::Reply::json(200, R"({"paid":false})"), test::Reply::json(200, orderJson(0, false)),
                      test::Reply::json(200, orderJson(0, true))});
    startWatching();
    EXPECT_EQ(tab->watchOrderId(), std::nullopt);
    clock.advance(4000);
    ASSERT_TRUE(waitFor([&] { return statusIds().size() == 2 && !tab->checking(); }));
    EXPECT_EQ(tab->watchOrderId(), std::nullopt);
    // Paid, still without an id: after the confirmation the orders list,
    // not a page of order 0.
    clock.advance(4000);
    ASSERT_TRUE(waitFor([&] { return scaffold->modalCount() == 1; }));
    EXPECT_EQ(statusIds(), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt}));
    auto* confirmation = dynamic_cast<PaymentReceived*>(scaffold->topModal()->content());
    ASSERT_NE(confirmation, nullptr);
    auto* view = findButton(*confirmation, "VIEW MY ORDER");
    ASSERT_NE(view, nullptr);
    view->clicked();
    ASSERT_TRUE(waitFor([&] { return scaffold->modalCount() == 0; }));
    ASSERT_TRUE(waitForPage("/my-account/orders/"));
    for (const auto& path : site.linkPaths()) EXPECT_EQ(path.find("view-order"), std::string::npos) << path;
}

TEST_F(Payment, IvePaidInItsThreeCases) {
    openOrders();
    auto& clock = useVirtualTime();
    service.on("GET", orderStatus, test::Reply::json(200, orderJson(812, false)));
    startWatching();
    auto* paid = findButton(tab->banner(), "I've paid");
    ASSERT_NE(paid, nullptr);
    auto* stop = findTooltip(tab->banner(), "Stop waiting");
    ASSERT_NE(stop, nullptr);

    // Not paid yet: the note.
    paid->clicked();
    ASSERT_TRUE(waitFor([&] { return statusIds().size() == 2 && !tab->checking(); }));
    EXPECT_EQ(notice(), "The payment has not arrived yet. If you finished paying, it can take a few seconds.");

    // While a check is under way: nothing.
    service.on("GET", orderStatus, test::Reply::json(200, orderJson(812, false)).after(1000));
    clock.advance(4000);
    ASSERT_TRUE(waitFor([&] { return statusIds().size() == 3; }));
    ASSERT_TRUE(tab->checking());
    paid->clicked();
    runFor(200);
    EXPECT_EQ(statusIds().size(), 3u);
    ASSERT_TRUE(waitFor([&] { return !tab->checking(); }));

    // Paid: watching ends, the profiles refresh, the confirmation shows, and
    // after it the order's page.
    int changes = 0;
    auto watch = Api::profilesChanged.observe([&](const int&) { ++changes; });
    service.on("GET", orderStatus, test::Reply::json(200, orderJson(812, true, "$7.50")));
    paid->clicked();
    ASSERT_TRUE(waitFor([&] { return scaffold->modalCount() == 1; }));
    EXPECT_FALSE(tab->watching());
    EXPECT_FALSE(tab->bannerShown());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(opener.closedViews, 1);
    auto* confirmation = dynamic_cast<PaymentReceived*>(scaffold->topModal()->content());
    ASSERT_NE(confirmation, nullptr);
    auto* view = findButton(*confirmation, "VIEW MY ORDER");
    ASSERT_NE(view, nullptr);
    view->clicked();
    ASSERT_TRUE(waitForPage("/my-account/view-order/812/"));
    EXPECT_EQ(site.linkPaths().back(), "/my-account/view-order/812/");
    EXPECT_EQ(scaffold->modalCount(), 0u);
}

// A sign-out under the confirmation (a refused token elsewhere) closes it
// and takes the tab away: the watch ends there, touching no part of the gone
// tab (the sanitizer build sees any read of it).
TEST_F(Payment, ASignOutUnderTheConfirmationEndsTheWatchWithTheTab) {
    openOrders();
    useVirtualTime();
    service.on("GET", orderStatus, test::Reply::json(200, orderJson(812, true)));
    // The check stays under way while the confirmation shows: wait for the
    // confirmation over the orders list, not for the check's end.
    const auto before = orderListLinks();
    spawn(tab->payInBrowser("https://localhost/pay/cs_1"));
    ASSERT_TRUE(waitFor([&] { return scaffold->modalCount() == 1 && orderListLinks() > before; }));
    const auto links = site.linkPaths().size();

    // What the gate does when it switches to the sign-in screen.
    scaffold->closeAllModals();
    scaffold->pages().setRoot(Gtk::manage(new Gtk::Box()));
    tab = nullptr;
    runFor(300);
    EXPECT_EQ(scaffold->modalCount(), 0u);
    EXPECT_EQ(site.linkPaths().size(), links);  // no order page asked for
}

TEST_F(Payment, StopWaitingShowsTheOrdersAndResumeChecksOnlyAfterTwoSeconds) {
    openOrders();
    auto& clock = useVirtualTime();
    service.on("GET", orderStatus, test::Reply::json(200, orderJson(812, false)));
    startWatching();
    clock.advance(2000);
    tab->onResumed();  // 2 whole seconds: not more than 2
    runFor(200);
    EXPECT_EQ(statusIds().size(), 1u);
    clock.advance(1000);
    AppResumed::signal().emit();  // the application's notice reaches the tab
    ASSERT_TRUE(waitFor([&] { return statusIds().size() == 2; }));

    const auto lists = orderListLinks();
    findTooltip(tab->banner(), "Stop waiting")->clicked();
    EXPECT_FALSE(tab->watching());
    ASSERT_TRUE(waitFor([&] { return orderListLinks() == lists + 1; }));
    ASSERT_TRUE(waitFor([&] { return !tab->checking(); }));
    clock.advance(60000);
    runFor(100);
    EXPECT_EQ(statusIds().size(), 2u);  // no timer left
}

TEST_F(Payment, BrowserRefusingTheCardPageTwiceLeavesNoWatching) {
    openOrders();
    opener.answers = {false};
    opener.throws = true;  // the second try fails outright
    const auto lists = orderListLinks();
    runTask(tab->payInBrowser("https://localhost/pay/cs_2"));
    EXPECT_EQ(opener.opened.size(), 2u);
    EXPECT_FALSE(tab->watching());
    EXPECT_EQ(notice(), "Could not open the browser for the card payment. Please try again.");
    EXPECT_EQ(orderListLinks(), lists + 1);
    EXPECT_TRUE(service.requests("GET", orderStatus).empty());
}

namespace {

// The embedded browser cannot start: a plain file takes the place of its
// data directory (the token file beside it stays usable).
class Panel : public test::TabTest {
protected:
    void SetUp() override {
        TabTest::SetUp();
        std::ofstream(dataDir() + "/tavrio/browser") << "x";
    }
    std::string panelText() {
        std::string text;
        std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
            if (auto* l = dynamic_cast<Gtk::Label*>(&w)) text += l->get_text() + "|";
            if (auto* c = dynamic_cast<Gtk::Container*>(&w))
                for (auto* child : c->get_children()) walk(*child);
        };
        walk(tab->body());
        return text;
    }
};

}  // namespace

TEST_F(Panel, StandsInForThePageWithContentsByPath) {
    struct Case {
        const char* path;
        const char* title;
        const char* description;
    };
    for (auto c : {Case{"/my-account/orders/", "Your orders", "See your orders, download profiles and renew."},
                   Case{"/my-account/edit-account/", "Your account", "Change your details and password."},
                   Case{"/nodes/", "Nodes", "Get a premium node or start a free trial."}}) {
        makeTab(c.path);
        ASSERT_TRUE(waitFor([&] { return tab->browserMissing(); })) << c.path;
        EXPECT_EQ(tab->shown(), "panel");
        auto text = panelText();
        EXPECT_NE(text.find(std::string("|") + c.title + "|"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(c.description) + "\nOpens in your browser, already signed in."),
                  std::string::npos)
            << text;
        EXPECT_FALSE(WebTab::browserStartKept());  // the next tab tries again
    }
    screenshot("web_browser_panel");
}

TEST_F(Panel, OpenInBrowserSetsQelBrowserAndRecovers) {
    service.on(
        "POST", "/wp-json/qel/v1/web-link",
        test::Reply::json(200, R"({"url":"https://s.example/login?k=a%2Fb&qel_browser=0&to=%2Fnodes%2F"})").after(300));
    makeTab("/nodes/");
    ASSERT_TRUE(waitFor([&] { return tab->browserMissing(); }));
    auto* button = findButton(tab->body(), "OPEN IN BROWSER");
    ASSERT_NE(button, nullptr);
    auto* neon = dynamic_cast<NeonButton*>(button);
    ASSERT_NE(neon, nullptr);
    button->clicked();
    EXPECT_TRUE(tab->opening());
    EXPECT_EQ(neon->shownLabel(), upperText("Opening…"));
    EXPECT_FALSE(neon->enabled());
    button->clicked();  // while opening: nothing more
    ASSERT_TRUE(waitFor([&] { return !tab->opening(); }));
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://s.example/login?k=a%2Fb&qel_browser=1&to=%2Fnodes%2F"});
    EXPECT_TRUE(neon->enabled());
    EXPECT_EQ(notice(), "");

    // The desktop refuses: the note, and the button is usable again.
    opener.answer = false;
    button->clicked();
    ASSERT_TRUE(waitFor([&] { return !tab->opening() && opener.opened.size() == 2; }));
    EXPECT_EQ(notice(), "Could not open the browser. Please try again.");
    EXPECT_TRUE(neon->enabled());
    EXPECT_EQ(neon->shownLabel(), "OPEN IN BROWSER");
}
