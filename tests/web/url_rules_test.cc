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
    for (auto c :
         {Case{"https://www.tavrio.com/my-account/customer-logout/?_wpnonce=1", true},
          Case{"https://elsewhere.example/wp-login.php?action=logout", true},
          Case{"https://www.tavrio.com/LOGOUT", true}, Case{"https://a.example/logout-now/x", true},
          Case{"qel://logout", true}, Case{"https://www.tavrio.com/my-account/orders/", false},
          Case{"https://www.tavrio.com/blog/logouts-explained", true}, Case{"https://www.tavrio.com/?q=logout", false}})
        EXPECT_EQ(isLogoutUrl(c.url), c.logout) << c.url;
}

TEST(UrlRules, CardPaymentPages) {
    setenv("QEL_CARD_PAYMENT_DOMAIN", "pay.example", 1);
    Settings::reload();
    struct Case {
        const char* url;
        bool card;
    };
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
    for (auto c : {Case{"https://s.example/p?a=1&qel_browser=0&b=x%20y#top",
                        "https://s.example/p?a=1&qel_browser=1&b=x%20y#top"},
                   Case{"https://s.example/p?a=1", "https://s.example/p?a=1&qel_browser=1"},
                   Case{"https://s.example/p", "https://s.example/p?qel_browser=1"},
                   Case{"https://s.example/p?qel_browser=0&qel_browser=2", "https://s.example/p?qel_browser=1"}})
        EXPECT_EQ(withQueryParameter(c.link, "qel_browser", "1"), std::optional<std::string>(c.expected)) << c.link;
    EXPECT_EQ(withQueryParameter("not a link", "qel_browser", "1"), std::nullopt);
}

}  // namespace
