// The ways out of the embedded browser: card payments handed to the system
// browser and watched until paid, outside links (wallet apps, mail,
// messengers), and the browser panel that stands in when the embedded
// browser cannot run.

#include <algorithm>
#include <array>

#include "core/async.h"
#include "core/clock.h"
#include "core/gobject_ptr.h"
#include "ui/url_opener.h"
#include "ui/app_scaffold.h"
#include "ui/neon_button.h"
#include "ui/neon_icon.h"
#include "web/payment_done.h"
#include "ui/text_style.h"
#include "ui/title_bar.h"
#include "service/api.h"
#include "web/url_rules.h"
#include "web/web_tab.h"

namespace qel {

namespace {

constexpr std::int64_t checkPeriodMs = 4000;
constexpr std::int64_t watchMinutes = 30;
constexpr std::int64_t secondCardPageMs = 3000;
constexpr std::int64_t resumeSeconds = 2;

constexpr const char* cardPageFailed = "Could not open the browser for the card payment. Please try again.";
constexpr const char* notArrived =
    "The payment has not arrived yet. If you finished paying, it can take a few seconds.";
constexpr const char* walletNote =
    "No wallet app on this device can open this payment. Copy the address and amount instead, or scan the QR "
    "code with a wallet on another device.";
constexpr const char* browserFailed = "Could not open the browser. Please try again.";

std::int64_t now() { return Clock::current().monotonicMs(); }

// Addresses that would run something on this machine rather than hand a
// link to an application: never given to the desktop.
bool refusedScheme(const std::string& scheme) {
    static const std::array<const char*, 5> refused = {"file", "javascript", "data", "blob", "about"};
    return std::any_of(refused.begin(), refused.end(),
                       [&](const char* s) { return g_ascii_strcasecmp(s, scheme.c_str()) == 0; });
}

Task<bool> openOutside(std::string url) {
    try {
        co_return co_await UrlOpener::current().open(std::move(url));
    } catch (...) {
        co_return false;
    }
}

}  // namespace

Task<void> WebTabState::_payInBrowser(std::string url) {
    auto alive = _lifetime.token();
    if (_watchSince && now() - *_watchSince < secondCardPageMs) co_return;
    _watchSince = now();
    _redraw();
    bool opened = co_await openOutside(url);
    if (!opened) opened = co_await openOutside(url);
    if (!alive) co_return;
    if (!opened) {
        _watchSince.reset();
        _redraw();
        showNotice(*this, cardPageFailed, 4000);
    }
    co_await load("/my-account/orders/");
    if (!alive || !opened) co_return;
    _watchOrderId.reset();
    _watchTimer = PeriodicTimer(checkPeriodMs, [this] { spawn(_checkPayment()); });
    spawn(_checkPayment());
}

Task<void> WebTabState::_checkPayment(bool userAsked) {
    auto alive = _lifetime.token();
    if (!_watchSince || _checking) co_return;
    if ((now() - *_watchSince) / 60000 >= watchMinutes) {
        _stopWatching();
        co_return;
    }
    _checking = true;
    try {
        auto status = co_await Api::orderStatus(_watchOrderId);
        if (!alive) co_return;
        if (!_watchOrderId) _watchOrderId = status.id;
        if (!_watchSince) {
            _checking = false;
            co_return;
        }
        if (status.paid) {
            _stopWatching();
            Api::refreshProfiles();
            try {
                co_await UrlOpener::current().closeInAppView();
            } catch (...) {
            }
            if (alive) {
                co_await showPaymentReceived(*this, status.number, status.total);
                if (alive) co_await load("/my-account/view-order/" + std::to_string(status.id) + "/");
            }
        } else if (userAsked) {
            showNotice(*this, notArrived, 4000);
        }
    } catch (...) {
    }
    if (alive) _checking = false;
}

void WebTabState::_onResumed() {
    if (_watchSince && (now() - *_watchSince) / 1000 > resumeSeconds) spawn(_checkPayment());
}

void WebTabState::_stopWatching() {
    _watchTimer.cancel();
    _watchSince.reset();
    _redraw();
}

Task<void> WebTabState::_cancelWatching() {
    _stopWatching();
    co_await load("/my-account/orders/");
}

Task<void> WebTabState::_openExternal(std::string href) {
    auto alive = _lifetime.token();
    bool opened = false;
    GUriPtr uri(g_uri_parse(href.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (uri && !refusedScheme(g_uri_get_scheme(uri.get()))) opened = co_await openOutside(href);
    if (!opened && alive) showNotice(*this, walletNote, 6000);
}

Task<void> WebTabState::_openInBrowser() {
    auto alive = _lifetime.token();
    if (_opening) co_return;
    _opening = true;
    _redraw();
    bool opened = false;
    try {
        auto link = co_await Api::webLink(_tab.path);
        if (auto url = withQueryParameter(link, "qel_browser", "1")) opened = co_await openOutside(*url);
    } catch (...) {
    }
    if (!alive) co_return;
    if (!opened) showNotice(*this, browserFailed, 4000);
    _opening = false;
    _redraw();
}

// ---- The paying banner and the browser panel ----

void WebTabState::_buildBanner() {
    _banner.set_orientation(Gtk::ORIENTATION_HORIZONTAL);
    _banner.set_spacing(12);
    _banner.set_no_show_all(true);
    setWidgetCss(_banner, "& { background-color: " + Neon::surface.withOpacity(0.92).css() +
                              "; border-bottom: 1px solid " + Neon::secondary.withOpacity(0.55).css() +
                              "; padding: 8px 12px 8px 16px; box-shadow: 0 0 14px " +
                              Neon::secondary.withOpacity(0.25).css() + "; }");
    auto* icon = Gtk::manage(new NeonIcon("credit-card", 22, Neon::secondary));
    _banner.pack_start(*icon, Gtk::PACK_SHRINK);
    auto* text = makeLabel("Finish the card payment in the browser. This app shows it as soon as it is paid.",
                           TextStyle{.size = 14, .weight = 500, .color = Neon::white});
    text->set_line_wrap(true);
    text->set_xalign(0);
    _banner.pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    auto* paid = TitleBar::textButton("I've paid", Neon::primary, [this] { spawn(_checkPayment(true)); });
    paid->set_valign(Gtk::ALIGN_CENTER);
    _banner.pack_start(*paid, Gtk::PACK_SHRINK);
    auto* close = TitleBar::iconButton("x", Neon::muted, "Stop waiting", [this] { spawn(_cancelWatching()); });
    close->set_valign(Gtk::ALIGN_CENTER);
    _banner.pack_start(*close, Gtk::PACK_SHRINK);
    for (auto* child : _banner.get_children()) child->show_all();
}

Gtk::Widget* WebTabState::_browserPanel() {
    if (!_panel) {
        struct Contents {
            const char* icon;
            const char* title;
            const char* description;
        };
        const auto& path = _tab.path;
        Contents c = path.find("orders") != std::string::npos
                         ? Contents{"receipt-text", "Your orders", "See your orders, download profiles and renew."}
                     : path.find("account") != std::string::npos
                         ? Contents{"user", "Your account", "Change your details and password."}
                         : Contents{"globe", "Nodes", "Get a premium node or start a free trial."};
        auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
        column->set_halign(Gtk::ALIGN_CENTER);
        column->set_valign(Gtk::ALIGN_CENTER);
        column->set_margin_start(24);
        column->set_margin_end(24);
        auto* icon = Gtk::manage(new NeonIcon(c.icon, 72, Neon::primary));
        icon->setGlow(14, 0.5);
        icon->set_halign(Gtk::ALIGN_CENTER);
        column->pack_start(*icon, Gtk::PACK_SHRINK);
        auto* title = makeLabel(c.title, TextStyle{.size = 24, .weight = 700, .color = Neon::white});
        column->pack_start(*title, Gtk::PACK_SHRINK);
        auto* description = makeLabel(std::string(c.description) + "\nOpens in your browser, already signed in.",
                                      TextStyle{.size = 15, .color = Neon::muted});
        description->set_justify(Gtk::JUSTIFY_CENTER);
        description->set_line_wrap(true);
        description->set_max_width_chars(44);
        column->pack_start(*description, Gtk::PACK_SHRINK);
        _panelButton = Gtk::manage(new NeonButton("Open in browser", {}));
        _panelButton->set_halign(Gtk::ALIGN_CENTER);
        _panelButton->set_margin_top(10);
        column->pack_start(*_panelButton, Gtk::PACK_SHRINK);
        column->show_all();
        _panel = column;
        _body.add(*column, "panel");
    }
    if (_opening) {
        _panelButton->setLabel("Opening…");
        _panelButton->setOnTap({});
    } else {
        _panelButton->setLabel("Open in browser");
        _panelButton->setOnTap([this] { spawn(_openInBrowser()); });
    }
    return _panel;
}

}  // namespace qel
