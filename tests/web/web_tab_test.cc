// Web tabs: signed loading, the signed-in check, going back, returning to
// the tab's own page, clearing the site's cookies and the error view, in
// the real engine against the fake site.

#include "web/web_tab.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/stack.h>
#include <webkit2/webkit2.h>

#include "core/settings.h"
#include "service/api.h"
#include "tab_fixture.h"
#include "web/browser_view.h"
#include "web/embedded_browser.h"
#include "web/url_rules.h"
#include "web/web_module_loader.h"
#include "web/web_page_screen.h"

using namespace qel;
using test::runFor;
using test::runTask;
using test::waitFor;

namespace {

class WebTabs : public test::TabTest {
protected:
    std::size_t links(const std::string& path) {
        std::size_t n = 0;
        for (const auto& p : site.linkPaths()) n += p == path;
        return n;
    }
};

}  // namespace

TEST_F(WebTabs, LoadsTheSignedPageAndShowsItSignedIn) {
    makeTab("/my-account/orders/");
    EXPECT_EQ(tab->shown(), "spinner");
    ASSERT_TRUE(waitForPage("/my-account/orders/"));
    EXPECT_EQ(tab->shown(), "page");
    EXPECT_EQ(site.linkPaths(), std::vector<std::string>{"/my-account/orders/"});
    auto link = service.lastRequest("POST", "/wp-json/qel/v1/web-link");
    EXPECT_EQ(link.header("Authorization"), "Bearer web-test-token");
    EXPECT_EQ(eval("document.body.classList.contains('logged-in')"), "true");
    EXPECT_EQ(tab->url(), service.url("/my-account/orders/"));
    EXPECT_EQ(tab->loginRetries(), 0);
    EXPECT_FALSE(tab->bannerShown());
}

TEST_F(WebTabs, WithoutTheWebModuleTheBrowserPanelStandsIn) {
    useWebModuleForTests(QEL_BINARY_DIR "/lib/no_such_module.so");
    makeTab("/nodes/");
    ASSERT_TRUE(waitFor([&] { return tab->browserMissing(); }));
    EXPECT_EQ(tab->shown(), "panel");
    EXPECT_EQ(tab->view(), nullptr);
    EXPECT_FALSE(WebTab::browserStartKept());  // the next tab tries again
}

TEST_F(WebTabs, ThreeSignedOutLoadsCauseTwoReloads) {
    site.setSignInWorks(false);
    makeTab("/my-account/orders/");
    ASSERT_TRUE(waitFor([&] { return site.linkPaths().size() == 3; }));
    // Each reload asks for a fresh signed link for the tab's own page, after
    // 400 ms and then 800 ms.
    auto requests = service.requests("POST", "/wp-json/qel/v1/web-link");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(site.linkPaths(), (std::vector<std::string>(3, "/my-account/orders/")));
    EXPECT_TRUE(staysFor(2500, [&] { return site.linkPaths().size() == 3; }));
    EXPECT_EQ(tab->loginRetries(), 2);

    // Once the site shows the user signed in, the count starts again.
    site.setSignInWorks(true);
    spawn(tab->resetToHome());  // on the own page: nothing happens
    EXPECT_TRUE(staysFor(500, [&] { return site.linkPaths().size() == 3; }));
    spawn(tab->load());
    ASSERT_TRUE(waitFor([&] { return tab->loginRetries() == 0; }));
}

TEST_F(WebTabs, ReloadsComeAfter400And800Milliseconds) {
    site.setSignInWorks(false);
    makeTab("/nodes/");
    std::vector<gint64> at;
    ASSERT_TRUE(waitFor([&] {
        if (at.size() < site.linkPaths().size()) at.push_back(g_get_monotonic_time());
        return at.size() == 3;
    }));
    // The pause between a signed-out page and its reload is at least the
    // retry's wait; the two loads in between take their own time on top.
    EXPECT_GE(at[1] - at[0], 400'000);
    EXPECT_GE(at[2] - at[1], 800'000);
}

TEST_F(WebTabs, ResetToHomeRules) {
    makeTab("/my-account/orders");  // the tab's path without the trailing "/"
    // Right after the start no page was reported yet: nothing happens.
    runTask(tab->resetToHome());
    ASSERT_TRUE(waitForPage("/my-account/orders/"));
    EXPECT_EQ(site.linkPaths().size(), 1u);
    // On its own page (the site adds the "/"): nothing happens.
    runTask(tab->resetToHome());
    EXPECT_EQ(site.linkPaths().size(), 1u);

    // On another page of the site, and on a page of another site: the own
    // page is loaded again.
    for (const auto& elsewhere : {service.url("/nodes/"), site.foreignUrl("/foreign/")}) {
        spawn(tab->view()->navigate(elsewhere));
        ASSERT_TRUE(waitFor([&] { return tab->url() == elsewhere; }));
        auto before = site.linkPaths().size();
        runTask(tab->resetToHome());
        EXPECT_EQ(site.linkPaths().size(), before + 1) << elsewhere;
        EXPECT_EQ(site.linkPaths().back(), "/my-account/orders");
        ASSERT_TRUE(waitForPage("/my-account/orders/"));
    }
}

TEST_F(WebTabs, GoesBackOnlyWhenThePageHasHistory) {
    makeTab("/my-account/orders/");
    ASSERT_TRUE(waitForPage("/my-account/orders/"));
    // The signed link redirected to the page: no page to go back to.
    EXPECT_FALSE(runTask(tab->goBackIfPossible()));
    eval("document.getElementById('order-812').click(); 1");
    ASSERT_TRUE(waitForPage("/my-account/view-order/812/"));
    EXPECT_TRUE(runTask(tab->goBackIfPossible()));
    ASSERT_TRUE(waitForPage("/my-account/orders/"));
    EXPECT_EQ(tab->url(), service.url("/my-account/orders/"));
}

TEST_F(WebTabs, NothingToGoBackToBeforeTheTabIsReady) {
    service.on("POST", "/wp-json/qel/v1/web-link", test::Reply::json(200, "{}").after(2000));
    makeTab("/nodes/");
    EXPECT_FALSE(runTask(tab->goBackIfPossible()));
    runTask(tab->clearSession());  // not ready: nothing to clear, no failure
}

TEST_F(WebTabs, ClearSessionRemovesOnlyTheServicesCookies) {
    makeTab("/nodes/");
    ASSERT_TRUE(waitForPage("/nodes/"));
    spawn(tab->view()->navigate(site.foreignUrl("/foreign/")));
    ASSERT_TRUE(waitForPage("127.0.0.2"));
    auto before = runTask(EmbeddedBrowser::allCookies());
    ASSERT_EQ(before["127.0.0.1"].count(test::FakeSite::sessionCookie), 1u);
    ASSERT_EQ(before["127.0.0.2"].count("foreign_pref"), 1u);

    runTask(tab->clearSession());
    auto after = runTask(EmbeddedBrowser::allCookies());
    EXPECT_EQ(after.count("127.0.0.1") ? after["127.0.0.1"].size() : 0u, 0u);
    EXPECT_EQ(after["127.0.0.2"]["foreign_pref"], "dark");
}

TEST_F(WebTabs, FailedLinkShowsTheErrorWithRetryAndKeepsTheView) {
    service.on("POST", "/wp-json/qel/v1/web-link", test::Reply::json(500, R"({"error":"Temporarily closed"})"));
    makeTab("/nodes/");
    ASSERT_TRUE(waitFor([&] { return tab->error().has_value(); }));
    EXPECT_EQ(*tab->error(), "Could not load this page. Check your connection.");
    EXPECT_EQ(tab->shown(), "error");
    EXPECT_EQ(tab->view(), nullptr);

    // Retry, with the service back.
    service.off("POST", "/wp-json/qel/v1/web-link");
    test::FakeSite again(service);  // scripts the signed link anew
    spawn(tab->load());
    ASSERT_TRUE(waitForPage("/nodes/"));
    EXPECT_FALSE(tab->error());
    auto view = tab->view();

    // A later failure keeps the view and reuses it on the next load.
    service.on("POST", "/wp-json/qel/v1/web-link", test::Reply::json(500, "{}"));
    runTask(tab->load("/my-account/orders/"));
    EXPECT_EQ(tab->shown(), "error");
    service.off("POST", "/wp-json/qel/v1/web-link");
    test::FakeSite third(service);
    runTask(tab->load("/my-account/orders/"));
    ASSERT_TRUE(waitForPage("/my-account/orders/"));
    EXPECT_EQ(tab->view(), view);
    EXPECT_EQ(tab->shown(), "page");
}

TEST_F(WebTabs, APageProcessThatDiesWhileOpeningCanBeRetried) {
    service.on("GET", "/slow/",
               test::Reply::html(200, test::FakeSite::sitePage("Slow", "<p>slow</p>", true)).after(3000));
    makeTab("/slow/");
    ASSERT_TRUE(waitFor([&] { return tab->view() && service.requests("GET", "/slow/").size() == 1; }));
    webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(tab->view()->widget()));
    ASSERT_TRUE(waitFor([&] { return tab->error().has_value(); }));
    EXPECT_EQ(tab->shown(), "error");
    auto view = tab->view();

    service.on("GET", "/slow/", test::Reply::html(200, test::FakeSite::sitePage("Slow", "<p>quick now</p>", true)));
    spawn(tab->load());  // what "Retry" does
    ASSERT_TRUE(waitForPage("/slow/"));
    EXPECT_EQ(tab->shown(), "page");
    EXPECT_EQ(tab->view(), view);
    EXPECT_EQ(eval("typeof window.external.JavaScriptChannel"), "function");
}

TEST_F(WebTabs, StaysAliveWhileAnotherTabIsShown) {
    auto* stack = Gtk::manage(new Gtk::Stack());
    auto* other = Gtk::manage(new Gtk::Label("Home"));
    WebTabOptions description{.path = "/my-account/orders/", .onBack = {}, .onLogout = {}};
    tab = Gtk::manage(new WebTab(description));
    stack->add(*tab, "orders");
    stack->add(*other, "home");
    scaffold->pages().setRoot(stack);
    stack->show_all();
    ASSERT_TRUE(waitForPage("/my-account/orders/"));
    eval("window.marker = 42; 1");
    auto view = tab->view();
    stack->set_visible_child("home");
    runFor(300);
    stack->set_visible_child("orders");
    runFor(100);
    EXPECT_EQ(tab->view(), view);
    EXPECT_EQ(eval("window.marker"), "42");  // the same page, not loaded again
    EXPECT_EQ(site.linkPaths().size(), 1u);
}

TEST_F(WebTabs, OrderPagesRefreshTheProfilesAndLogOutPagesSignOut) {
    makeTab("/my-account/orders/");
    ASSERT_TRUE(waitForPage("/my-account/orders/"));
    int changes = 0;
    auto watch = Api::profilesChanged.observe([&](const int&) { ++changes; });
    eval("document.getElementById('order-812').click(); 1");
    ASSERT_TRUE(waitForPage("/my-account/view-order/812/"));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(events.empty());
    // A log-out address (however the page got there) signs out.
    spawn(tab->view()->navigate(service.url("/my-account/customer-logout/?x=1")));
    ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0], "logout");
}

TEST_F(WebTabs, OnlyTheServicesOwnTopLevelPageCanSignOut) {
    makeTab("/nodes/");
    ASSERT_TRUE(waitForPage("/nodes/"));
    // A subframe inside the service's page asks for the sign-out address.
    eval("var f = document.createElement('iframe'); f.src = 'qel://logout'; document.body.appendChild(f); 1");
    runFor(500);
    EXPECT_TRUE(events.empty());
    // A page of another site: its log-out address, then the sign-out address.
    const auto foreign = site.foreignUrl("/logout/");
    spawn(tab->view()->navigate(foreign));
    ASSERT_TRUE(waitFor([&] { return tab->url() == foreign; }));
    eval("window.__qelLogoutAsked = true; location.href = 'qel://logout'; 1");
    runFor(500);
    EXPECT_TRUE(events.empty());

    // The service's page itself, where it cannot post: it signs out.
    spawn(tab->view()->navigate(service.url("/nodes/")));
    ASSERT_TRUE(waitForPage("/nodes/"));
    eval("window.__qelLogoutAsked = true; location.href = 'qel://logout'; 1");
    ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0], "logout");
}

TEST_F(WebTabs, FullScreenPageClosesOnBackAndRefreshesTheProfiles) {
    auto* root = Gtk::manage(new Gtk::Label("root"));
    scaffold->pages().setRoot(root);
    root->show();
    int changes = 0;
    auto watch = Api::profilesChanged.observe([&](const int&) { ++changes; });
    auto done = share(openWebPage(*root, "Renew", "/my-account/view-order/812/"));
    ASSERT_TRUE(waitFor([&] { return scaffold->pages().depth() == 2; }));
    auto* screen = dynamic_cast<WebPageScreen*>(scaffold->pages().pageAt(1));
    ASSERT_NE(screen, nullptr);
    tab = &screen->tab();
    EXPECT_FALSE(tab->options().onLogout);
    ASSERT_TRUE(waitForPage("/my-account/view-order/812/"));
    auto before = changes;  // the order page itself refreshed them once
    eval("__qelPost('qel-back'); 1");
    tab = nullptr;
    ASSERT_TRUE(waitFor([&] { return done.done(); }));
    EXPECT_EQ(scaffold->pages().depth(), 1u);
    EXPECT_EQ(changes, before + 1);
}

TEST_F(WebTabs, EscapeStaysWithThePage) {
    // The screens around a tab go back on Escape themselves; an Escape typed
    // into the page is the page's (it posts "qel-back" or, in a text field,
    // nothing) and must not reach them as well.
    makeTab("/my-account/edit-account/");
    ASSERT_TRUE(waitForPage("/my-account/edit-account/"));
    int aroundSaw = 0;
    auto watch = scaffold->signal_key_press_event().connect(
        [&](GdkEventKey* event) {
            aroundSaw += event->keyval == GDK_KEY_Escape;
            return false;
        },
        false);
    auto* widget = tab->view()->widget();
    gtk_widget_grab_focus(widget);
    runFor(50);
    test::sendKey(widget, GDK_KEY_Escape);
    ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
    eval("document.getElementById('name').focus(); 1");
    test::sendKey(widget, GDK_KEY_Escape);
    EXPECT_TRUE(staysFor(600, [&] { return events.size() == 1 && aroundSaw == 0; }));
    watch.disconnect();
}
