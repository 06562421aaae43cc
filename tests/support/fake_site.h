#pragma once
// The service's web site as the web tabs see it, served by a FakeService:
// the signed-link endpoint ("/wp-json/qel/v1/web-link"), the one-time sign-in
// address it hands out, which sets a session cookie and redirects to the
// page, and small pages with the markup the page scripts act on (site
// header, account navigation with Orders, Downloads and Log out, an orders
// list, links with mail, messenger, wallet, shared-folder and local-file
// addresses, and a file sent as a download at "/download.bin").
//
// A page shows the visitor signed in (body class "logged-in") only when the
// request carries the session cookie. A second server on 127.0.0.2 serves
// the same pages as a site of another domain than the service's "127.0.0.1".
//
//   test::FakeService service;
//   test::FakeSite site(service);
//   ... QEL_SERVICE_URL=service.baseUrl(); Api::webLink("/my-account/orders/") ...

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/gobject_ptr.h"
#include "fake_service.h"

namespace qel::test {

class FakeSite {
public:
    // Name and value of the session cookie the sign-in address sets.
    static constexpr const char* sessionCookie = "wordpress_logged_in_test";

    explicit FakeSite(FakeService& service);
    ~FakeSite();
    FakeSite(const FakeSite&) = delete;
    FakeSite& operator=(const FakeSite&) = delete;

    // When false, the sign-in address redirects without setting the cookie,
    // so every page shows the visitor signed out.
    void setSignInWorks(bool works) { signInWorks_ = works; }
    // Milliseconds the signed-link endpoint waits before answering.
    void setLinkDelay(int ms) { linkDelayMs_ = ms; }
    // Serves html (a whole document) at path on both hosts.
    void page(const std::string& path, std::string html);

    // The paths the app asked signed links for, in order.
    std::vector<std::string> linkPaths() const;
    // The page requests (GET, not the API) that reached the site, by path.
    std::vector<std::string> pageRequests() const;
    // An address of the same pages on the other domain ("127.0.0.2").
    std::string foreignUrl(const std::string& path) const;

    // A page of the site with its header and account navigation around
    // content; signedIn decides the body's "logged-in" class.
    static std::string sitePage(const std::string& title, const std::string& content, bool signedIn);

private:
    Reply answerPage(const RecordedRequest& request) const;
    void startForeign();

    FakeService& service_;
    bool signInWorks_ = true;
    int linkDelayMs_ = 0;
    std::vector<std::pair<std::string, std::string>> pages_;
    GObjectPtr<GObject> foreign_;  // the SoupServer on 127.0.0.2
    std::uint16_t foreignPort_ = 0;
};

}  // namespace qel::test
