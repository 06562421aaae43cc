#pragma once
// A web tab: one page of the service's web site inside the app, already
// signed in through a one-time signed link (Api::webLink), in a view of the
// embedded browser. The page scripts hide the site's own header and the menu
// entries the app replaces, and bridge three page events back to the app
// ("qel-back", "qel-logout", "qel-open:" + link). Card payment pages go to
// the system browser instead, and the tab watches the order until it is paid.
//
//   auto* tab = Gtk::manage(new WebTabState(WebTab{"/my-account/orders/", back, logout}));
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
struct WebTab {
    // The site path of the tab's own page, e.g. "/my-account/orders/".
    std::string path;
    // Run when the page asks to go back.
    std::function<void()> onBack;
    // Run when the site signs the user out; none for a full-screen page.
    std::function<void()> onLogout;
};

class WebTabState : public Gtk::Box {
public:
    explicit WebTabState(WebTab tab);
    ~WebTabState() override;

    const WebTab& tab() const { return _tab; }

    // Shows the signed page for path (the tab's own path when none). Never
    // fails: a failure shows "Could not load this page. Check your
    // connection." with "Retry".
    Task<void> load(std::optional<std::string> path = std::nullopt);
    // One step back in the page's history when it has one: true when it went back.
    Task<bool> goBackIfPossible();
    // Shows the tab's own page again unless it is shown already.
    Task<void> resetToHome();
    // Deletes the cookies of the service's domain from the embedded browser.
    Task<void> clearSession();

    // The tab's own steps, public so that tests can drive them one by one.
    void _onPageMessage(const std::string& text);
    void _onPageUrl(const std::string& url);
    Task<void> _checkLoggedIn(std::string url);
    Task<void> _payInBrowser(std::string url);
    Task<void> _checkPayment(bool userAsked = false);
    void _stopWatching();
    Task<void> _cancelWatching();
    Task<void> _openExternal(std::string href);
    Task<void> _openInBrowser();
    // The application came back to the foreground (its window became active).
    void _onResumed();

    // What the tab holds, for the home shell and for tests.
    const std::shared_ptr<BrowserView>& view() const { return _view; }
    bool ready() const { return _ready; }
    bool browserMissing() const { return _browserMissing; }
    const std::string& url() const { return _url; }
    const std::optional<std::string>& error() const { return _error; }
    int loginRetries() const { return _loginRetries; }
    bool watching() const { return _watchSince.has_value(); }
    std::optional<std::int64_t> watchOrderId() const { return _watchOrderId; }
    bool checking() const { return _checking; }
    bool opening() const { return _opening; }
    // Which of its faces the tab shows: "panel", "error", "spinner" or "page".
    std::string shown() const;
    bool bannerShown() const;
    Gtk::Widget& banner() { return _banner; }
    Gtk::Widget& body() { return _body; }

    // The process-wide start of the embedded browser that every tab waits on.
    static std::optional<Future<void>> _browserStart;

    // The message the page bridge gets for a posted text: a JSON string
    // decoded, anything else as it came.
    static std::string decodePosted(const std::string& posted);

protected:
    void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

private:
    Task<void> _loadLinux(std::string url);
    // Opens the view and installs the page bridge; then the tab is ready.
    Task<void> _openView(std::string url);
    void _watchOrders(const std::string& url);
    void _attachView();
    void _redraw();
    void _buildBanner();
    void _buildError();
    Gtk::Widget* _browserPanel();

    WebTab _tab;
    std::shared_ptr<BrowserView> _view;
    bool _browserMissing = false;
    bool _ready = false;
    bool _viewOpening = false;  // the view's first open is under way
    int _loginRetries = 0;
    std::string _url;
    std::optional<std::string> _error;

    // Payment watching.
    std::optional<std::int64_t> _watchSince;  // monotonic milliseconds of the clock
    std::optional<std::int64_t> _watchOrderId;
    PeriodicTimer _watchTimer;
    bool _checking = false;
    bool _opening = false;

    // Faces.
    Gtk::Box _banner;
    Gtk::Stack _body;
    Gtk::Box _page;
    Gtk::Box _errorBox;
    Gtk::Label _errorLabel;
    Gtk::Widget* _panel = nullptr;
    NeonButton* _panelButton = nullptr;

    sigc::connection _activeWatch;
    bool _wasActive = true;
    Lifetime _lifetime;
};

}  // namespace qel
