// The rules about the addresses the web tabs see.

#include "web/url_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/settings.h"

using namespace qel;

namespace {

TEST(UrlRules, LogOutAddresses) {
    struct Case {
        const char* url;
        bool logout;
    };
    // The host does not matter and neither does case. A path segment that merely begins with the
    // word counts too, which is why the blog article is a match. In the query, "action=logout"
    // counts but a search for the word does not.
    for (auto c :
         {Case{"https://www.tavrio.com/my-account/customer-logout/?_wpnonce=1", true},
          Case{"https://elsewhere.example/wp-login.php?action=logout", true},
          Case{"https://www.tavrio.com/LOGOUT", true}, Case{"https://a.example/logout-now/x", true},
          Case{"qel://logout", true}, Case{"https://www.tavrio.com/my-account/orders/", false},
          Case{"https://www.tavrio.com/blog/logouts-explained", true}, Case{"https://www.tavrio.com/?q=logout", false}})
        EXPECT_EQ(isLogoutUrl(c.url), c.logout) << c.url;
}

TEST(UrlRules, TheBridgeBelongsToTheServiceOriginAndItsHttpsSubdomains) {
    struct Case {
        const char* page;
        bool bridge;
    };
    // Scheme, host and port all have to fit. Upper case and an explicit :443 make no difference,
    // since both name the same origin, while 8443 is another one. A host that only starts with the
    // service's name, or only ends in similar letters, is no subdomain. Text that does not parse
    // as an address gets no bridge.
    for (auto c : {Case{"https://www.tavrio.com/nodes/", true}, Case{"https://WWW.Tavrio.com:443/x", true},
                   Case{"https://shop.www.tavrio.com/x", true}, Case{"http://www.tavrio.com/nodes/", false},
                   Case{"https://www.tavrio.com:8443/nodes/", false}, Case{"http://shop.www.tavrio.com/x", false},
                   Case{"https://shop.www.tavrio.com:444/x", false}, Case{"https://www.tavrio.com.evil/x", false},
                   Case{"https://eviltavrio.com/x", false}, Case{"not a url", false}})
        EXPECT_EQ(inServiceScope(c.page, "https://www.tavrio.com"), c.bridge) << c.page;
    // A plain-HTTP service on its own port (tests, the demo) keeps the bridge there only.
    for (auto c : {Case{"http://127.0.0.1:8080/nodes/", true}, Case{"http://127.0.0.1:8081/nodes/", false},
                   Case{"http://127.0.0.1/nodes/", false}, Case{"https://127.0.0.1:8080/nodes/", false}})
        EXPECT_EQ(inServiceScope(c.page, "http://127.0.0.1:8080"), c.bridge) << c.page;
    // A port other than the scheme's default stays in the origin, while path and query are
    // dropped.
    EXPECT_EQ(originOf("http://127.0.0.1:8080/a?b"), "http://127.0.0.1:8080");
    // Scheme and host come out in lower case and the default port disappears, so that two
    // spellings of one origin compare equal as plain strings.
    EXPECT_EQ(originOf("HTTPS://Www.Tavrio.com:443/"), "https://www.tavrio.com");
    EXPECT_EQ(originOf("http://[::1]:8080/x"), "http://[::1]:8080");  // as location.origin writes it
    // Browsers take the host after the last "@", GLib after the first: no
    // origin rather than a wrong one ("https://b@c").
    EXPECT_EQ(originOf("https://a@b@c/"), "");
}

TEST(UrlRules, OneGateForEveryWayOut) {
    // The wallet rows below expect the built-in host list, so a value inherited from the
    // environment has to go before the settings are read again.
    unsetenv("QEL_WALLET_HOSTS");
    Settings::reload();
    struct Case {
        const char* url;
        bool out;
    };
    // Schemes are compared without regard to case, as "TEL:" shows, and one that is not on the
    // list is refused. An https address gets out only when its host is exactly a wallet host on
    // the default port: a subdomain, port 8443 or plain http each fail.
    for (auto c : {Case{"mailto:help@example.com", true},
                   Case{"TEL:+100", true},
                   Case{"tg://resolve?domain=x", true},
                   Case{"bitcoin:bc1qxyz?amount=0.1", true},
                   Case{"ethereum:0xabc@1", true},
                   Case{"ton://transfer/x", true},
                   Case{"wc:abc@2?relay-protocol=irn", true},
                   Case{"trust://send?asset=c60", true},
                   Case{"metamask://dapp/x", true},
                   Case{"https://link.trustwallet.com/send?x=1", true},
                   Case{"https://metamask.app.link/dapp/x", true},
                   Case{"https://link.trustwallet.com:8443/x", false},
                   Case{"http://link.trustwallet.com/x", false},
                   Case{"https://evil.link.trustwallet.com/x", false},
                   Case{"https://www.tavrio.com/", false},
                   Case{"smb://server/share", false},
                   Case{"sftp://host/", false},
                   Case{"apt:evil", false},
                   Case{"help:gnome-help", false},
                   Case{"file:///etc/passwd", false},
                   Case{"javascript:alert(1)", false},
                   Case{"data:text/html,x", false},
                   Case{"not a url", false}})
        EXPECT_EQ(mayOpenOutside(c.url), c.out) << c.url;
    // What stays in the view: the web's own schemes only.
    for (const char* shown : {"https://a.example/", "http://a.example/", "about:blank", "data:text/html,x", "blob:x"})
        EXPECT_TRUE(loadsInView(shown)) << shown;
    // This is not the opposite of the gate above: "mailto:" stays out of the view and may open
    // outside, but "smb:" and "file:" fail both tests and so go nowhere. The empty address is not
    // loaded either.
    for (const char* out : {"mailto:a@b.c", "smb://s/x", "file:///etc/passwd", "qel://logout", ""})
        EXPECT_FALSE(loadsInView(out)) << out;
}

TEST(UrlRules, CardPaymentPages) {
    // The domain has to be in the environment before the reload, which is when the settings pick
    // it up.
    setenv("QEL_CARD_PAYMENT_DOMAIN", "pay.example", 1);
    Settings::reload();
    struct Case {
        const char* url;
        bool card;
    };
    // The domain itself and its subdomains count, over https only. The match respects the dots
    // between labels: "notpay.example" ends in the letters "pay.example" and is still refused, as
    // is a host that merely starts with them.
    for (auto c :
         {Case{"https://pay.example/c/x", true}, Case{"https://checkout.pay.example/c/x", true},
          Case{"HTTPS://Checkout.Pay.Example/x", true}, Case{"http://pay.example/c/x", false},
          Case{"https://notpay.example/x", false}, Case{"https://pay.example.evil/x", false}, Case{"not a url", false}})
        EXPECT_EQ(isCardPaymentPage(c.url), c.card) << c.url;
}

TEST(UrlRules, QueryParameterReplacedOrAdded) {
    struct Case {
        const char* link;
        const char* expected;
    };
    // An existing parameter is replaced where it stands, and the rest keeps its exact spelling:
    // "x%20y" is not encoded anew and "#top" stays last. A missing one is joined with "&" after a
    // query and with "?" otherwise. Duplicates shrink to one, so "0" and "2" become a single "1".
    // The bad link further down is built with its length, 33, because a plain literal would end at
    // the NUL byte.
    for (auto c : {Case{"https://s.example/p?a=1&qel_browser=0&b=x%20y#top",
                        "https://s.example/p?a=1&qel_browser=1&b=x%20y#top"},
                   Case{"https://s.example/p?a=1", "https://s.example/p?a=1&qel_browser=1"},
                   Case{"https://s.example/p", "https://s.example/p?qel_browser=1"},
                   Case{"https://s.example/p?qel_browser=0&qel_browser=2", "https://s.example/p?qel_browser=1"}})
        EXPECT_EQ(withQueryParameter(c.link, "qel_browser", "1"), std::optional<std::string>(c.expected)) << c.link;
    // GLib would check only the part before a NUL byte.
    for (auto bad : {std::string("not a link"), std::string("https://s.example/?qel_browser\0\xff%", 33)})
        EXPECT_EQ(withQueryParameter(bad, "qel_browser", "1"), std::nullopt);
}

}  // namespace
