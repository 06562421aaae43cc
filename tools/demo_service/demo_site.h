#pragma once
// The service's web site as the app's web tabs show it: the one-time
// sign-in address behind every signed link, the Nodes, Orders, order and
// Account pages with the markup the app's page scripts act on (site header,
// account navigation with Orders, Downloads and Log out, "logged-in" on the
// body of a signed-in page), renewal and checkout, which sends the browser to
// the card payment provider.

#include <string>

#include "demo_world.h"
#include "support/fake_service.h"

namespace qel::demo {

class Site {
public:
    // The cookie of a signed-in visitor.
    static constexpr const char* kSessionCookie = "wordpress_logged_in_demo";

    // payBase: the card payment provider's address ("https://localhost:PORT").
    Site(World& world, std::string payBase) : world_(world), payBase_(std::move(payBase)) {}

    // A GET of any page of the site.
    test::Reply answer(const test::RecordedRequest& request);
    // While a file is at path, every page is answered 503 (tests of the
    // app's failed pages); "" for never.
    void downWhile(std::string path) { downWhile_ = std::move(path); }

    // The card payment provider's page for an order (served elsewhere).
    static std::string cardPage(const Order& order);

private:
    test::Reply signInOnce(const test::RecordedRequest& request);
    test::Reply checkout(Account& account, const test::RecordedRequest& request);
    test::Reply startTrial(Account& account, const test::RecordedRequest& request);
    std::string accountPage(const std::string& path, const Account& account) const;

    World& world_;
    std::string downWhile_;
    std::string payBase_;
};

// Text fit for HTML element content and attribute values.
std::string escapeHtml(const std::string& text);

}  // namespace qel::demo
