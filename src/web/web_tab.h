#pragma once
// A web tab: one page of the service's web site inside the app, already
// signed in through a one-time signed link (Api::webLink), in a view of the
// embedded browser. The page scripts hide the site's own header and the menu
// entries the app replaces, and bridge three page events back to the app
// ("qel-back", "qel-logout", "qel-open:" + link). Card payment pages go to
// the system browser instead, and the tab watches the order until it is paid.
//
//   auto* tab = Gtk::manage(new WebTab(WebTabOptions{"/my-account/orders/", back, logout}));
//
// The tab starts loading when it is made and stays alive (page, history,
// payment watching) while another tab is shown; the home shell keeps the
// pointer to call resetToHome, goBackIfPossible and clearSession.

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/future.h"
#include "core/lifetime.h"
#include "core/periodic_timer.h"
#include "core/task.h"

namespace qel {

class BrowserView;
class NeonButton;

// What a web tab shows and whom it tells.
struct WebTabOptions {
    // The site path of the tab's own page, e.g. "/my-account/orders/".
    std::string path;
    // Run when the page asks to go back.
    std::function<void()> onBack;
    // Run when the site signs the user out; none for a full-screen page.
    std::function<void()> onLogout;
};

class WebTab : public Gtk::Box {
public:
    explicit WebTab(WebTabOptions options);
    ~WebTab() override;

    const WebTabOptions& options() const { return options_; }

    // Shows the signed page for path (the tab's own path when none). Never
    // fails: a failure shows "Could not load this page. Check your
    // connection." with "Retry".
    Task<void> load(std::optional<std::string> path = std::nullopt);
    // One step back in the page's history when it has one: true when it went back.
    Task<bool> goBackIfPossible();
    // Shows the tab's own page again unless it is shown already; a tab that
    // shows its error loads again.
    Task<void> resetToHome();
    // Deletes the cookies of the service's domain from the embedded browser
    // (only once the tab is ready).
    Task<void> clearSession();
    // Deletes the service domain's cookies and site data whether or not any
    // tab got ready in this run (sign-out calls it once, after the tabs).
    static Task<void> forgetServiceSite();

    // Hands a card payment page to the system browser and watches the
    // order until it is paid (the tab does this on its own for card pages).
    Task<void> payInBrowser(std::string url);
    // The application came back to the foreground (AppResumed).
    void onResumed();

    // What the tab holds, for the home shell and for tests.
    const std::shared_ptr<BrowserView>& view() const { return view_; }
    bool ready() const { return ready_; }
    bool browserMissing() const { return browserMissing_; }
    const std::string& url() const { return url_; }
    const std::optional<std::string>& error() const { return error_; }
    int loginRetries() const { return loginRetries_; }
    bool watching() const { return watchSince_.has_value(); }
    std::optional<std::int64_t> watchOrderId() const { return watchOrderId_; }
    bool checking() const { return checking_; }
    bool opening() const { return opening_; }
    // Which of its faces the tab shows: "panel", "error", "spinner" or "page".
    std::string shown() const;
    bool bannerShown() const;
    Gtk::Widget& banner() { return banner_; }
    Gtk::Widget& body() { return body_; }

    // Whether a start of the embedded browser is kept for the tabs to
    // come; a failed start is not, so the next tab tries again.
    static bool browserStartKept() { return browserStart_.has_value(); }

protected:
    void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

private:
    void onPageMessage(const std::string& text);
    // The sign-out script's "qel://logout", where the page could not post.
    Task<void> signOutAsked(std::string url);
    void onPageUrl(const std::string& url);
    void onUnhandledEscape();
    Task<void> checkLoggedIn(std::string url);
    Task<void> checkPayment(bool userAsked = false);
    void stopWatching();
    Task<void> cancelWatching();
    Task<void> openExternal(std::string href);
    Task<void> openInBrowser();
    Task<void> loadLinux(std::string url);
    // Opens the view and installs the page bridge; then the tab is ready.
    Task<void> openView(std::string url);
    void watchOrders(const std::string& url);
    // Shows "Could not load this page. Check your connection." with "Retry".
    void showError();
    void attachView();
    void redraw();
    void buildBanner();
    void buildError();
    Gtk::Widget* browserPanel();

    WebTabOptions options_;
    std::shared_ptr<BrowserView> view_;
    bool browserMissing_ = false;
    bool ready_ = false;
    bool viewOpening_ = false;  // the view's first open is under way
    int loginRetries_ = 0;
    std::string url_;
    std::optional<std::string> error_;

    // Payment watching.
    std::optional<std::int64_t> watchSince_;  // monotonic milliseconds of the clock
    std::optional<std::int64_t> watchOrderId_;
    PeriodicTimer watchTimer_;
    bool checking_ = false;
    bool opening_ = false;

    // Faces.
    Gtk::Box banner_;
    Gtk::Stack body_;
    Gtk::Box page_;
    Gtk::Box errorBox_;
    Gtk::Label errorLabel_;
    Gtk::Widget* panel_ = nullptr;
    NeonButton* panelButton_ = nullptr;

    // The process-wide start of the embedded browser that every tab waits on.
    static std::optional<Future<void>> browserStart_;

    Lifetime lifetime_;
};

}  // namespace qel
