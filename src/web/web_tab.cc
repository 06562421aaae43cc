#include "web/web_tab.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>

#include <stdexcept>

#include "core/async.h"
#include "core/diagnostics.h"
#include "core/gobject_ptr.h"
#include "core/settings.h"
#include "service/api.h"
#include "ui/app_resumed.h"
#include "ui/neon_button.h"
#include "ui/neon_spinner.h"
#include "ui/text_style.h"
#include "web/browser_view.h"
#include "web/embedded_browser.h"
#include "web/page_message.h"
#include "web/page_scripts.h"
#include "web/url_rules.h"

namespace qel {

namespace {

constexpr const char* loadFailed = "Could not load this page. Check your connection.";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

}  // namespace

std::optional<Future<void>> WebTab::browserStart_;

WebTab::WebTab(WebTabOptions options)
    : Glib::ObjectBase("QelWebTab"), Gtk::Box(Gtk::ORIENTATION_VERTICAL), options_(std::move(options)) {
    set_hexpand(true);
    set_vexpand(true);
    buildBanner();
    pack_start(banner_, Gtk::PACK_SHRINK);
    body_.set_hexpand(true);
    body_.set_vexpand(true);
    body_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    pack_start(body_, Gtk::PACK_EXPAND_WIDGET);

    auto* spinner = Gtk::manage(new NeonSpinner(36, 3));
    body_.add(*spinner, "spinner");
    buildError();
    body_.add(errorBox_, "error");
    page_.set_hexpand(true);
    page_.set_vexpand(true);
    body_.add(page_, "page");
    body_.show_all();
    redraw();
    AppResumed::signal().connect(sigc::mem_fun(*this, &WebTab::onResumed));
    spawn(load());
}

WebTab::~WebTab() {
    watchTimer_.cancel();
    if (view_) {
        // The view closes on its own time (after a pending open); take it out
        // of this widget first so that it does not go down with it.
        if (auto* widget = view_->widget()) {
            g_signal_handlers_disconnect_by_data(widget, this);  // the Escape handler
            if (auto* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
        }
        spawn(view_->release());
    }
}

// ---- Loading ----

Task<void> WebTab::load(std::optional<std::string> path) {
    auto alive = lifetime_.token();
    error_.reset();
    redraw();
    bool failed = false;
    try {
        auto url = co_await alive.bind(Api::webLink(path.value_or(options_.path)));
        co_await alive.bind(loadLinux(std::move(url)));
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Loading the tab");
        failed = true;
    }
    if (failed) showError();
}

void WebTab::showError() {
    error_ = loadFailed;
    redraw();
}

Task<void> WebTab::loadLinux(std::string url) {
    auto alive = lifetime_.token();
    if (view_ && (ready_ || viewOpening_)) {
        co_await alive.bind(view_->navigate(std::move(url)));
        co_return;
    }
    if (view_) {
        // Its first open failed (the page's process died): open it again.
        co_await alive.bind(openView(std::move(url)));
        co_return;
    }
    if (!browserStart_) browserStart_ = EmbeddedBrowser::start();
    auto start = *browserStart_;
    bool started = true;
    try {
        co_await alive.bind(start);
    } catch (...) {
        // A failed start is dropped even when this tab went meanwhile: a later tab tries again.
        if (start.failed()) browserStart_.reset();
        swallowed(G_LOG_DOMAIN, "Starting the embedded browser");
        started = false;
    }
    if (!started) {
        browserMissing_ = true;
        redraw();
        co_return;
    }
    // Another load of this tab may have made the view while this one waited.
    if (view_) {
        co_await alive.bind(view_->navigate(std::move(url)));
        co_return;
    }
    auto view = EmbeddedBrowser::createView(
        webTabScripts(Settings::get().walletHosts),
        [this, alive](const std::string& page) {
            if (alive) onPageUrl(page);
        },
        [this, alive](const std::string& page) {
            if (alive) spawn(checkLoggedIn(page));
        });
    // Card pages never show here (they go to the system browser), wallet
    // links and other schemes go to their applications through one gate;
    // card fields framed inside the service's checkout still load.
    view->setWayOut(isWalletLink, isCardPaymentPage, [this, alive](const std::string& out) {
        if (!alive) return;
        if (isCardPaymentPage(out))
            spawn(payInBrowser(out));
        else if (out.rfind("qel:", 0) == 0)
            spawn(signOutAsked(out));  // the sign-out script's own address where it cannot post
        else
            spawn(openExternal(out));
    });
    view->setFailed([this, alive](const std::string&) {
        if (alive) showError();
    });
    view_ = view;  // before opening: a second load navigates this view
    attachView();
    co_await alive.bind(openView(std::move(url)));
}

Task<void> WebTab::openView(std::string url) {
    auto alive = lifetime_.token();
    auto view = view_;
    viewOpening_ = true;
    bool opened = false;
    try {
        co_await alive.bind(view->open(std::move(url)));
        opened = true;
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Opening the page");
    }
    viewOpening_ = false;
    if (!opened) throw std::runtime_error("The page could not be opened");
    // Named values before co_await (see GCC 12 in core/task.h).
    std::vector<std::string> channels;
    channels.push_back("QelBridge");
    BrowserView::MessageHandler onMessage = [this, alive](const std::string& posted) {
        if (alive) onPageMessage(decodePosted(posted));
    };
    co_await alive.bind(view->setChannels(std::move(channels), std::move(onMessage), Settings::get().serviceBaseUrl));
    ready_ = true;
    redraw();
}

void WebTab::attachView() {
    auto* widget = view_->widget();
    gtk_container_add(GTK_CONTAINER(page_.gobj()), widget);
    gtk_widget_show(widget);
    // Escape belongs to the page while it has the focus. On the service's
    // pages the page's script turns it into "qel-back" and marks it handled;
    // in a text field the script marks it handled and nothing happens. An
    // Escape the page left unhandled (any other page, or before the scripts
    // ran) comes back here and goes back once, and stops here instead of
    // also reaching the screens around the tab.
    g_signal_connect_after(widget, "key-press-event",
                           G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                               if (event->keyval != GDK_KEY_Escape) return FALSE;
                               static_cast<WebTab*>(self)->onUnhandledEscape();
                               return TRUE;
                           }),
                           this);
}

// ---- Page bridge and page addresses ----

void WebTab::onPageMessage(const std::string& text) {
    const auto message = readPageMessage(text);
    if (message.outsideLink) {
        spawn(openExternal(*message.outsideLink));
        return;
    }
    // The callbacks may close this tab: keep copies and ask before each.
    auto alive = lifetime_.token();
    auto onBack = options_.onBack;
    auto onLogout = options_.onLogout;
    if (message.back && onBack) onBack();
    if (message.logout && onLogout) onLogout();
}

void WebTab::onUnhandledEscape() {
    // From the main loop, not inside GTK's key handling: going back may
    // close the screen that holds this tab.
    auto alive = lifetime_.token();
    Glib::signal_idle().connect_once([this, alive] {
        if (alive) onPageMessage("qel-back");
    });
}

void WebTab::onPageUrl(const std::string& url) {
    // The view's way out hands card pages to the system browser before they
    // show; the address of one being turned away is not the tab's page.
    if (isCardPaymentPage(url)) return;
    url_ = url;
    // Only the service's own pages may sign the app out.
    if (isLogoutUrl(url) && options_.onLogout && inServiceScope(url, Settings::get().serviceBaseUrl)) {
        auto alive = lifetime_.token();
        auto onLogout = options_.onLogout;
        onLogout();
        if (!alive) return;
    }
    watchOrders(url);
}

Task<void> WebTab::signOutAsked(std::string url) {
    // Any frame can ask for this address: it counts only when the service's
    // top-level page itself asked.
    auto alive = lifetime_.token();
    auto view = view_;
    if (!isLogoutUrl(url) || !options_.onLogout || !view ||
        !inServiceScope(view->url(), Settings::get().serviceBaseUrl))
        co_return;
    std::optional<std::string> asked;
    try {
        std::string question = "window.__qelLogoutAsked === true ? 'yes' : 'no'";
        auto asking = view->evaluate(std::move(question));
        asked = co_await alive.bind(std::move(asking));
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Asking the page about signing out");
    }
    if (!asked || !contains(*asked, "yes")) co_return;
    auto onLogout = options_.onLogout;
    onLogout();
}

void WebTab::watchOrders(const std::string& url) {
    // A just-paid node should show up on the Home tab.
    if (contains(url, "/view-order/") || contains(url, "/order-received/")) Api::refreshProfiles();
}

Task<void> WebTab::checkLoggedIn(std::string url) {
    auto alive = lifetime_.token();
    try {
        const auto domain = Settings::get().serviceDomain();
        if (domain.empty() || !contains(url, domain) || contains(url, "wp-json") || contains(url, "qel_app_login") ||
            isLogoutUrl(url))
            co_return;
        auto view = view_;
        if (!view) co_return;
        auto value = co_await alive.bind(view->evaluate(signedInExpression()));
        const auto text = value.value_or("");
        if (contains(text, "yes")) {
            loginRetries_ = 0;
            co_return;
        }
        if (!contains(text, "no") || loginRetries_ >= 2) co_return;
        loginRetries_ += 1;
        co_await alive.bind(delay(loginRetries_ * 400));
        co_await alive.bind(load());
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Checking the sign-in of the page");
    }
}

// ---- What the home shell asks ----

Task<bool> WebTab::goBackIfPossible() {
    auto alive = lifetime_.token();
    try {
        if (!ready_ || !view_) co_return false;
        auto view = view_;
        auto value = co_await alive.bind(view->evaluate("history.length > 1"));
        if (!value || !contains(*value, "true")) co_return false;
        co_await alive.bind(view->historyBack());
        co_return true;
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Going back in the page's history");
        co_return false;
    }
}

Task<void> WebTab::resetToHome() {
    // A tab that shows its error loads again, whatever address it holds.
    if (url_.empty() && !error_) co_return;
    std::string path;
    if (GUriPtr uri{g_uri_parse(url_.c_str(), G_URI_FLAGS_NONE, nullptr)}) path = g_uri_get_path(uri.get());
    const auto domain = Settings::get().serviceDomain();
    if (!error_ && !domain.empty() && contains(url_, domain) && withSlash(path) == withSlash(options_.path)) co_return;
    loginRetries_ = 0;
    auto alive = lifetime_.token();
    co_await alive.bind(load());
}

// Touches nothing of the tab after its first wait: the cookies go even when
// the tab goes meanwhile, so its waits are not bound to it.
Task<void> WebTab::clearSession() {
    if (!ready_) co_return;
    try {
        const auto domain = Settings::get().serviceDomain();
        if (domain.empty()) co_return;
        auto cookies = co_await EmbeddedBrowser::allCookies();
        for (const auto& [cookieDomain, names] : cookies) {
            if (!contains(cookieDomain, domain)) continue;
            for (const auto& [name, value] : names) {
                try {
                    co_await EmbeddedBrowser::removeCookie(cookieDomain, name);
                } catch (...) {
                    swallowed(G_LOG_DOMAIN, "Removing a cookie");
                }
            }
        }
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Clearing the session");
    }
}

Task<void> WebTab::forgetServiceSite() {
    try {
        co_await EmbeddedBrowser::forgetSite(Settings::get().serviceDomain());
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Forgetting the service's site");
    }
}

// ---- Faces ----

void WebTab::buildError() {
    errorBox_.set_orientation(Gtk::ORIENTATION_VERTICAL);
    errorBox_.set_spacing(16);
    errorBox_.set_halign(Gtk::ALIGN_CENTER);
    errorBox_.set_valign(Gtk::ALIGN_CENTER);
    errorLabel_.set_justify(Gtk::JUSTIFY_CENTER);
    errorLabel_.set_line_wrap(true);
    errorLabel_.set_max_width_chars(40);
    styleLabel(errorLabel_, TextStyle{.size = 15, .weight = 500, .color = Neon::notConnected});
    errorBox_.pack_start(errorLabel_, Gtk::PACK_SHRINK);
    auto* retry = Gtk::manage(new NeonButton("Retry", [this] { spawn(load()); }));
    retry->set_halign(Gtk::ALIGN_CENTER);
    errorBox_.pack_start(*retry, Gtk::PACK_SHRINK);
}

std::string WebTab::shown() const {
    auto name = body_.get_visible_child_name();
    return name;
}

bool WebTab::bannerShown() const { return banner_.get_visible(); }

void WebTab::redraw() {
    banner_.set_visible(watchSince_.has_value());
    if (browserMissing_) {
        browserPanel();
        body_.set_visible_child("panel");
    } else if (error_) {
        errorLabel_.set_text(*error_);
        body_.set_visible_child("error");
    } else if (!ready_ || !view_ || !view_->isReady()) {
        body_.set_visible_child("spinner");
    } else {
        body_.set_visible_child("page");
    }
}

void WebTab::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
    Gtk::Box::on_hierarchy_changed(previousToplevel);
    AppResumed::watchToplevelOf(*this);
}

}  // namespace qel
