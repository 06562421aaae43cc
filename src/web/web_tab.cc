#include "web/web_tab.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/window.h>

#include <stdexcept>

#include "core/async.h"
#include "core/gobject_ptr.h"
#include "core/json.h"
#include "core/settings.h"
#include "ui/neon_button.h"
#include "ui/neon_spinner.h"
#include "ui/text_style.h"
#include "service/api.h"
#include "web/browser_view.h"
#include "web/embedded_browser.h"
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

std::optional<Future<void>> WebTabState::_browserStart;

WebTabState::WebTabState(WebTab tab)
    : Glib::ObjectBase("QelWebTab"), Gtk::Box(Gtk::ORIENTATION_VERTICAL), _tab(std::move(tab)) {
    set_hexpand(true);
    set_vexpand(true);
    _buildBanner();
    pack_start(_banner, Gtk::PACK_SHRINK);
    _body.set_hexpand(true);
    _body.set_vexpand(true);
    _body.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    pack_start(_body, Gtk::PACK_EXPAND_WIDGET);

    auto* spinner = Gtk::manage(new NeonSpinner(36, 3));
    _body.add(*spinner, "spinner");
    _buildError();
    _body.add(_errorBox, "error");
    _page.set_hexpand(true);
    _page.set_vexpand(true);
    _body.add(_page, "page");
    _body.show_all();
    _redraw();
    spawn(load());
}

WebTabState::~WebTabState() {
    _activeWatch.disconnect();
    _watchTimer.cancel();
    if (_view) {
        // The view closes on its own time (after a pending open); take it out
        // of this widget first so that it does not go down with it.
        if (auto* widget = _view->widget()) {
            if (auto* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
        }
        spawn(_view->release());
    }
}

std::string WebTabState::decodePosted(const std::string& posted) {
    auto json = parseJson(posted);
    if (json && json->is_string()) return json->get<std::string>();
    return posted;
}

// ---- Loading ----

Task<void> WebTabState::load(std::optional<std::string> path) {
    auto alive = _lifetime.token();
    _error.reset();
    _redraw();
    bool failed = false;
    try {
        auto url = co_await Api::webLink(path.value_or(_tab.path));
        if (!alive) co_return;
        co_await _loadLinux(std::move(url));
    } catch (...) {
        failed = true;
    }
    if (failed && alive) {
        _error = loadFailed;
        _redraw();
    }
}

Task<void> WebTabState::_loadLinux(std::string url) {
    auto alive = _lifetime.token();
    if (_view && (_ready || _viewOpening)) {
        co_await _view->navigate(std::move(url));
        co_return;
    }
    if (_view) {
        // Its first open failed (the page's process died): open it again.
        co_await _openView(std::move(url));
        co_return;
    }
    if (!_browserStart) _browserStart = EmbeddedBrowser::start();
    auto start = *_browserStart;
    bool started = true;
    try {
        co_await start;
    } catch (...) {
        started = false;
    }
    if (!started) {
        _browserStart.reset();  // a later tab tries again
        if (!alive) co_return;
        _browserMissing = true;
        _redraw();
        co_return;
    }
    if (!alive) co_return;
    // Another load of this tab may have made the view while this one waited.
    if (_view) {
        co_await _view->navigate(std::move(url));
        co_return;
    }
    auto view = EmbeddedBrowser::createView(
        webTabScripts(Settings::get().walletHosts),
        [this, alive](const std::string& page) {
            if (alive) _onPageUrl(page);
        },
        [this, alive](const std::string& page) {
            if (alive) spawn(_checkLoggedIn(page));
        });
    _view = view;  // before opening: a second load navigates this view
    _attachView();
    co_await _openView(std::move(url));
}

Task<void> WebTabState::_openView(std::string url) {
    auto alive = _lifetime.token();
    auto view = _view;
    _viewOpening = true;
    bool opened = false;
    try {
        co_await view->open(std::move(url));
        opened = true;
    } catch (...) {
    }
    if (!alive) co_return;
    _viewOpening = false;
    if (!opened) throw std::runtime_error("The page could not be opened");
    // Handlers are named before they are handed over: GCC 12 destroys a
    // lambda with captures that is written inside a co_await expression twice.
    std::vector<std::string> channels;
    channels.push_back("QelBridge");
    BrowserView::MessageHandler onMessage = [this, alive](const std::string& posted) {
        if (alive) _onPageMessage(decodePosted(posted));
    };
    co_await view->setChannels(std::move(channels), std::move(onMessage), Settings::get().serviceDomain());
    if (!alive) co_return;
    _ready = true;
    _redraw();
}

void WebTabState::_attachView() {
    auto* widget = _view->widget();
    gtk_container_add(GTK_CONTAINER(_page.gobj()), widget);
    gtk_widget_show(widget);
    // Escape belongs to the page while it has the focus: the page's own
    // script turns it into "qel-back" (not from a text field). An Escape the
    // page left unhandled stops here instead of also reaching the screens
    // around the tab, which would go back a second time.
    g_signal_connect_after(widget, "key-press-event",
                           G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer) -> gboolean {
                               return event->keyval == GDK_KEY_Escape;
                           }),
                           nullptr);
}

// ---- Page bridge and page addresses ----

void WebTabState::_onPageMessage(const std::string& text) {
    if (text.rfind("qel-open:", 0) == 0) {
        spawn(_openExternal(text.substr(9)));
        return;
    }
    // The callbacks may close this tab: keep copies and ask before each.
    auto alive = _lifetime.token();
    auto onBack = _tab.onBack;
    auto onLogout = _tab.onLogout;
    if (contains(text, "qel-back") && onBack) onBack();
    if (contains(text, "qel-logout") && onLogout) onLogout();
}

void WebTabState::_onPageUrl(const std::string& url) {
    if (isCardPaymentPage(url)) {
        spawn(_payInBrowser(url));
        return;
    }
    _url = url;
    if (isLogoutUrl(url) && _tab.onLogout) {
        auto alive = _lifetime.token();
        auto onLogout = _tab.onLogout;
        onLogout();
        if (!alive) return;
    }
    _watchOrders(url);
}

void WebTabState::_watchOrders(const std::string& url) {
    // A just-paid node should show up on the Home tab.
    if (contains(url, "/view-order/") || contains(url, "/order-received/")) Api::refreshProfiles();
}

Task<void> WebTabState::_checkLoggedIn(std::string url) {
    auto alive = _lifetime.token();
    try {
        const auto domain = Settings::get().serviceDomain();
        if (domain.empty() || !contains(url, domain) || contains(url, "wp-json") || contains(url, "qel_app_login") ||
            isLogoutUrl(url))
            co_return;
        auto view = _view;
        if (!view) co_return;
        auto value = co_await view->evaluate(signedInExpression());
        if (!alive) co_return;
        const auto text = value.value_or("");
        if (contains(text, "yes")) {
            _loginRetries = 0;
            co_return;
        }
        if (!contains(text, "no") || _loginRetries >= 2) co_return;
        _loginRetries += 1;
        co_await delay(_loginRetries * 400);
        if (!alive) co_return;
        co_await load();
    } catch (...) {
    }
}

// ---- What the home shell asks ----

Task<bool> WebTabState::goBackIfPossible() {
    auto alive = _lifetime.token();
    try {
        if (!_ready || !_view) co_return false;
        auto view = _view;
        auto value = co_await view->evaluate("history.length > 1");
        if (!alive || !value || !contains(*value, "true")) co_return false;
        co_await view->historyBack();
        co_return true;
    } catch (...) {
        co_return false;
    }
}

Task<void> WebTabState::resetToHome() {
    if (_url.empty()) co_return;
    std::string path;
    if (GUriPtr uri{g_uri_parse(_url.c_str(), G_URI_FLAGS_NONE, nullptr)}) path = g_uri_get_path(uri.get());
    const auto domain = Settings::get().serviceDomain();
    if (!domain.empty() && contains(_url, domain) && withSlash(path) == withSlash(_tab.path)) co_return;
    _loginRetries = 0;
    co_await load();
}

Task<void> WebTabState::clearSession() {
    if (!_ready) co_return;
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
                }
            }
        }
    } catch (...) {
    }
}

// ---- Faces ----

void WebTabState::_buildError() {
    _errorBox.set_orientation(Gtk::ORIENTATION_VERTICAL);
    _errorBox.set_spacing(16);
    _errorBox.set_halign(Gtk::ALIGN_CENTER);
    _errorBox.set_valign(Gtk::ALIGN_CENTER);
    _errorLabel.set_justify(Gtk::JUSTIFY_CENTER);
    _errorLabel.set_line_wrap(true);
    _errorLabel.set_max_width_chars(40);
    styleLabel(_errorLabel, TextStyle{.size = 15, .weight = 500, .color = Neon::notConnected});
    _errorBox.pack_start(_errorLabel, Gtk::PACK_SHRINK);
    auto* retry = Gtk::manage(new NeonButton("Retry", [this] { spawn(load()); }));
    retry->set_halign(Gtk::ALIGN_CENTER);
    _errorBox.pack_start(*retry, Gtk::PACK_SHRINK);
}

std::string WebTabState::shown() const {
    auto name = _body.get_visible_child_name();
    return name;
}

bool WebTabState::bannerShown() const { return _banner.get_visible(); }

void WebTabState::_redraw() {
    _banner.set_visible(_watchSince.has_value());
    if (_browserMissing) {
        _browserPanel();
        _body.set_visible_child("panel");
    } else if (_error) {
        _errorLabel.set_text(*_error);
        _body.set_visible_child("error");
    } else if (!_ready || !_view || !_view->isReady()) {
        _body.set_visible_child("spinner");
    } else {
        _body.set_visible_child("page");
    }
}

void WebTabState::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
    Gtk::Box::on_hierarchy_changed(previousToplevel);
    _activeWatch.disconnect();
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (!window) return;
    _wasActive = window->is_active();
    _activeWatch = window->property_is_active().signal_changed().connect([this, window] {
        bool active = window->is_active();
        if (active && !_wasActive) _onResumed();
        _wasActive = active;
    });
}

}  // namespace qel
