// The page scripts and the page bridge of a web tab, in the real engine
// against the fake site's pages.

#include "web/page_scripts.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "core/json.h"
#include "tab_fixture.h"
#include "web/browser_view.h"

using namespace qel;
using test::runFor;
using test::waitFor;

namespace {

class PageScripts : public test::TabTest {
protected:
    // "none" when the element is hidden by the page's styles, else "shown".
    std::string display(const std::string& id) {
        return eval("(function () { var e = document.getElementById('" + id +
                    "'); if (!e) return 'missing';"
                    " for (; e; e = e.parentElement) if (getComputedStyle(e).display === 'none') return 'none';"
                    " return 'shown'; })()");
    }
    std::string displayOf(const std::string& selector) {
        return eval("(function () { var e = document.querySelector('" + selector +
                    "'); return e ? getComputedStyle(e).display : 'missing'; })()");
    }
    // Waits until the page at exactly this path has loaded with its scripts
    // (a part of the address may still match the page before it).
    bool waitForPath(const std::string& path) {
        const std::string loaded = path + " complete+scripts";
        return waitFor(
            [&] {
                if (!tab || !tab->view() || !tab->ready()) return false;
                try {
                    return eval(
                               "location.pathname + ' ' + document.readyState + (window.__qelLogout ? '+scripts' : "
                               "'')") == loaded;
                } catch (...) {
                    return false;
                }
            },
            60000);
    }
    // A click on the element (a CSS selector).
    void click(const std::string& selector) { eval("document.querySelector('" + selector + "').click(); 1"); }
    // A key press and release into the page, which has the focus.
    void pressKey(guint keyval) {
        gtk_widget_grab_focus(tab->view()->widget());
        runFor(50);
        test::sendKey(tab->view()->widget(), keyval);
    }
};

}  // namespace

TEST_F(PageScripts, HidingScriptHidesTheSiteChromeAndTheReplacedEntriesOnly) {
    makeTab("/my-account/edit-account/");
    ASSERT_TRUE(waitForPage("/my-account/edit-account/"));
    // The site's header, admin bar and banner are gone.
    for (const char* selector : {"header", "#wpadminbar", ".box-image"})
        EXPECT_EQ(displayOf(selector), "none") << selector;
    EXPECT_EQ(eval("document.querySelectorAll('#qel-hide').length"), "1");  // added once for both runs
    EXPECT_EQ(eval("getComputedStyle(document.body).paddingTop"), "0px");
    EXPECT_EQ(eval("getComputedStyle(document.getElementById('content')).paddingTop"), "12px");
    // Orders, Downloads and Log out leave the menus; other entries stay.
    struct Case {
        const char* id;
        const char* shown;
    };
    for (auto c : {Case{"nav-orders", "none"}, Case{"nav-downloads", "none"}, Case{"nav-logout", "none"},
                   Case{"nav-dashboard", "shown"}, Case{"nav-edit", "shown"},
                   // a link straight inside a side menu: the link itself goes
                   Case{"side-orders", "none"}, Case{"side-profile", "shown"},
                   // in a plain list: its list item goes
                   Case{"plain-downloads", "none"}, Case{"plain-nodes", "shown"},
                   // outside any navigation the same link stays
                   Case{"content-orders", "shown"}})
        EXPECT_EQ(display(c.id), c.shown) << c.id;
    EXPECT_EQ(eval("document.documentElement.classList.contains('qel-orders-only')"), "false");
    EXPECT_EQ(display("nav-edit"), "shown");

    // Links that arrive later are caught by the observer.
    eval(
        "var li = document.createElement('li'); li.id = 'late'; li.innerHTML = "
        "'<a href=\"/my-account/downloads/\">Files</a>'; document.getElementById('plain-list').appendChild(li); 1");
    EXPECT_TRUE(waitFor([&] { return display("late") == "none"; }));
}

TEST_F(PageScripts, OrderPagesShowTheirContentAlone) {
    struct Case {
        std::string path;
        bool ordersOnly;
    };
    site.page("/my-account/orders-archive/", test::FakeSite::sitePage("Archive", "<p>old</p>", true));
    site.page("/my-account/view-order", test::FakeSite::sitePage("Order", "<p>no slash</p>", true));
    makeTab("/my-account/orders/");
    for (const auto& c : {Case{"/my-account/orders/", true}, Case{"/my-account/view-order/812/", true},
                          Case{"/my-account/view-order", true}, Case{"/my-account/orders-archive/", false},
                          Case{"/my-account/edit-account/", false}}) {
        if (c.path != "/my-account/orders/") spawn(tab->view()->navigate(service.url(c.path)));
        ASSERT_TRUE(waitForPath(c.path)) << c.path;
        EXPECT_EQ(eval("document.documentElement.classList.contains('qel-orders-only')"),
                  c.ordersOnly ? "true" : "false")
            << c.path;
        EXPECT_EQ(displayOf(".woocommerce-MyAccount-navigation"), c.ordersOnly ? "none" : "block") << c.path;
        if (c.ordersOnly) {
            EXPECT_EQ(displayOf(".woocommerce-MyAccount-content"), "block");
        }
    }
}

TEST_F(PageScripts, EscapeGoesBackButNotFromATextField) {
    makeTab("/my-account/edit-account/");
    ASSERT_TRUE(waitForPage("/my-account/edit-account/"));
    pressKey(GDK_KEY_Escape);
    ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0], "back");

    for (const char* field : {"name", "note"}) {
        eval(std::string("document.getElementById('") + field + "').focus(); 1");
        pressKey(GDK_KEY_Escape);
        EXPECT_TRUE(staysFor(500, [&] { return events.size() == 1; })) << field;
    }
    // Other keys post nothing.
    eval("document.activeElement.blur(); 1");
    pressKey(GDK_KEY_a);
    EXPECT_TRUE(staysFor(300, [&] { return events.size() == 1; }));
}

TEST_F(PageScripts, LogOutClicksSignOutInsteadOfLeavingThePage) {
    makeTab("/links/");
    ASSERT_TRUE(waitForPage("/links/"));
    service.clearRequests();
    for (const char* id : {"#nav-logout a", "#content-logout", "#signout-button"}) {
        events.clear();
        click(id);
        ASSERT_TRUE(waitFor([&] { return events.size() == 1; })) << id;
        EXPECT_EQ(events[0], "logout") << id;
    }
    // The clicks never reached the site: the page stayed.
    EXPECT_TRUE(staysFor(300, [&] { return site.pageRequests().empty(); }));
    EXPECT_EQ(tab->view()->url(), service.url("/links/"));
}

TEST_F(PageScripts, OutsideLinksArePostedAndWebLinksAreNot) {
    makeTab("/links/");
    ASSERT_TRUE(waitForPage("/links/"));
    struct Case {
        const char* id;
        const char* opened;  // nullptr: nothing is posted
    };
    for (auto c :
         {Case{"mail", "mailto:help@example.com?subject=Order%20812"}, Case{"messenger", "tg://resolve?domain=tavrio"},
          Case{"wallet", "https://127.0.0.3/send?asset=USDT&amount=5"},
          Case{"wallet-other", "https://127.0.0.4/dapp/pay"}, Case{"web", nullptr}, Case{"web-absolute", nullptr},
          Case{"scripted", nullptr}}) {
        opener.opened.clear();
        click(std::string("#") + c.id);
        if (c.opened) {
            ASSERT_TRUE(waitFor([&] { return opener.opened.size() == 1; })) << c.id;
            EXPECT_EQ(opener.opened[0], c.opened);
        } else {
            EXPECT_TRUE(staysFor(400, [&] { return opener.opened.empty(); })) << c.id;
        }
    }
    EXPECT_EQ(notice(), "");
    EXPECT_EQ(tab->view()->url(), service.url("/links/"));  // none of them left the page
}

TEST_F(PageScripts, BridgeMessagesAreDecodedAndDispatched) {
    makeTab("/nodes/");
    ASSERT_TRUE(waitForPage("/nodes/"));
    struct Case {
        std::string posted;  // as the page hands it to the channel
        std::vector<std::string> events;
        std::vector<std::string> opened;
    };
    for (const auto& c : std::vector<Case>{
             {"qel-back", {"back"}, {}},
             {"\"qel-back\"", {"back"}, {}},                  // a JSON string is decoded
             {"{\"event\":\"qel-logout\"}", {"logout"}, {}},  // a JSON object is passed as it is
             {"\"qel-open:tg://resolve?domain=x\"", {}, {"tg://resolve?domain=x"}},
             {"qel-open:qel-back", {}, {}},                         // an outside link only
             {"qel-logout then qel-back", {"back", "logout"}, {}},  // back first
             {"hello", {}, {}},
         }) {
        events.clear();
        opener.opened.clear();
        Json text = c.posted;
        // A plain "qel-back" after it: the channel keeps the order, so once
        // that one is handled so is the message under test.
        eval("window.external.JavaScriptChannel('QelBridge', " + text.dump() +
             "); window.external.JavaScriptChannel('QelBridge', 'qel-back'); 1");
        ASSERT_TRUE(waitFor([&] { return events.size() > c.events.size(); })) << c.posted;
        EXPECT_EQ(events.back(), "back") << c.posted;
        events.pop_back();
        EXPECT_TRUE(waitFor([&] { return opener.opened.size() >= c.opened.size(); })) << c.posted;
        EXPECT_EQ(events, c.events) << c.posted;
        EXPECT_EQ(opener.opened, c.opened) << c.posted;
    }
    // "qel-open:qel-back" could not be opened: the wallet note says so.
    EXPECT_EQ(notice().rfind("No wallet app on this device can open this payment.", 0), 0u);
}

TEST_F(PageScripts, LocalAndScriptAddressesAreNeverHandedToTheDesktop) {
    makeTab("/nodes/");
    ASSERT_TRUE(waitForPage("/nodes/"));
    for (const char* href : {"file:///etc/passwd", "javascript:alert(1)", "JavaScript:alert(1)",
                             "data:text/html,<p>x</p>", "blob:http://127.0.0.1/x", "about:blank", "not a url"}) {
        scaffold->notices().show("");
        eval(std::string("__qelPost('qel-open:") + href + "'); 1");
        ASSERT_TRUE(waitFor([&] { return !notice().empty(); })) << href;
        EXPECT_EQ(notice(),
                  "No wallet app on this device can open this payment. Copy the address and amount instead, or "
                  "scan the QR code with a wallet on another device.");
    }
    EXPECT_TRUE(opener.opened.empty());
    // A link the desktop refuses gets the same note.
    opener.answer = false;
    scaffold->notices().show("");
    eval("__qelPost('qel-open:mailto:a@b.c'); 1");
    ASSERT_TRUE(waitFor([&] { return !notice().empty(); }));
    EXPECT_EQ(opener.opened, std::vector<std::string>{"mailto:a@b.c"});
}

TEST_F(PageScripts, PagesOfAnotherDomainHaveNoBridgeButKeepTheirWaysOut) {
    makeTab("/links/");
    ASSERT_TRUE(waitForPage("/links/"));
    spawn(tab->view()->navigate(site.foreignUrl("/links/")));
    ASSERT_TRUE(waitForPage("127.0.0.2"));
    EXPECT_EQ(eval("typeof (window.external && window.external.JavaScriptChannel)"), "undefined");
    // A message posted straight to the engine's handler reaches nothing.
    eval("window.webkit.messageHandlers.qelChannel.postMessage(JSON.stringify(['k', 'QelBridge', 'qel-logout'])); 1");

    // Mail, messenger and wallet links still reach their applications, through
    // the view itself; a shared folder and a local file reach nothing.
    struct Case {
        const char* id;
        const char* opened;  // nullptr: nothing is opened
    };
    for (auto c :
         {Case{"mail", "mailto:help@example.com?subject=Order%20812"}, Case{"messenger", "tg://resolve?domain=tavrio"},
          Case{"wallet", "https://127.0.0.3/send?asset=USDT&amount=5"}, Case{"share", nullptr},
          Case{"local", nullptr}}) {
        opener.opened.clear();
        scaffold->notices().show("");
        click(std::string("#") + c.id);
        if (c.opened) {
            ASSERT_TRUE(waitFor([&] { return opener.opened.size() == 1; })) << c.id;
            EXPECT_EQ(opener.opened[0], c.opened);
        } else {
            EXPECT_TRUE(staysFor(600, [&] { return opener.opened.empty(); })) << c.id;
        }
        // The shared folder is turned away with the wallet note.
        if (c.id == std::string("share")) {
            EXPECT_EQ(notice().rfind("No wallet app on this device can open this payment.", 0), 0u);
        }
    }
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(tab->view()->url(), site.foreignUrl("/links/"));

    // Escape, which this page leaves alone, goes back: once per press.
    pressKey(GDK_KEY_Escape);
    ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
    EXPECT_TRUE(staysFor(500, [&] { return events.size() == 1; }));
    EXPECT_EQ(events[0], "back");
    pressKey(GDK_KEY_Escape);
    ASSERT_TRUE(waitFor([&] { return events.size() == 2; }));
    EXPECT_TRUE(staysFor(500, [&] { return events.size() == 2; }));
}
