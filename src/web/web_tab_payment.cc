// The ways out of the embedded browser: card payments handed to the system
// browser and watched until paid, outside links (wallet apps, mail,
// messengers), and the browser panel that stands in when the embedded
// browser cannot run.

#include "core/async.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/gobject_ptr.h"
#include "service/api.h"
#include "ui/app_scaffold.h"
#include "ui/neon_button.h"
#include "ui/neon_icon.h"
#include "ui/text_style.h"
#include "ui/title_bar.h"
#include "ui/url_opener.h"
#include "web/payment_done.h"
#include "web/url_rules.h"
#include "web/web_tab.h"

namespace qel {

namespace {

constexpr std::int64_t checkPeriodMs = 4000;
// Compared in whole minutes in checkPayment: at 1,799,999 ms the division by 60000 gives 29 and
// the watch goes on, at 1,800,000 ms it gives 30 and the watch ends.
constexpr std::int64_t watchMinutes = 30;
// A card page asked for within this time of the watch's start is dropped as a repeat: at 2999 ms
// it is ignored, at 3000 ms it starts the watch anew.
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

Task<bool> openOutside(std::string url) {
    try {
        co_return co_await UrlOpener::current().open(std::move(url));
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Opening the system browser");
        co_return false;
    }
}

}  // namespace

Task<void> WebTab::payInBrowser(std::string url) {
    auto alive = lifetime_.token();
    if (watchSince_ && now() - *watchSince_ < secondCardPageMs) co_return;
    // Set before the first wait: the repeat check above and the banner both depend on it while the
    // browser is still opening.
    watchSince_ = now();
    redraw();
    bool opened = co_await alive.bind(openOutside(url));
    if (!opened) opened = co_await alive.bind(openOutside(url));
    if (!opened) {
        watchSince_.reset();
        redraw();
        showNotice(*this, cardPageFailed, 4000);
    }
    // Runs after a failure too: the card page does not show in the tab, so the order list takes
    // its place either way.
    co_await alive.bind(load("/my-account/orders/"));
    if (!opened) co_return;
    // An order id left from an earlier payment would make the checks ask about that order; without
    // one the service picks the order and checkPayment keeps its id.
    watchOrderId_.reset();
    watchTimer_ = PeriodicTimer(checkPeriodMs, [this] { spawn(checkPayment()); });
    spawn(checkPayment());
}

Task<void> WebTab::checkPayment(bool userAsked) {
    auto alive = lifetime_.token();
    // One check at a time: checking_ stays set through the confirmation too, so a timer tick or a
    // tap meanwhile cannot open a second one.
    if (!watchSince_ || checking_) co_return;
    if ((now() - *watchSince_) / 60000 >= watchMinutes) {
        stopWatching();
        co_return;
    }
    checking_ = true;
    try {
        auto status = co_await alive.bind(Api::orderStatus(watchOrderId_));
        // An answer without an order (or with 0) leaves the service to
        // pick again next time.
        if (!watchOrderId_ && status.id > 0) watchOrderId_ = status.id;
        // The watch may have been cancelled while the answer was under way; its result is then
        // dropped, even a paid one. This early way out has to clear checking_ itself, or later
        // checks would be skipped.
        if (!watchSince_) {
            checking_ = false;
            co_return;
        }
        if (status.paid) {
            // Before the confirmation, so that the banner and the timer do not go on behind it.
            // watchOrderId_ survives this call and is read below for the order's page.
            stopWatching();
            Api::refreshProfiles();
            // Has its own handler because a failure to close the view must not cost the user the
            // confirmation that follows.
            try {
                co_await alive.bind(UrlOpener::current().closeInAppView());
            } catch (...) {
                swallowed(G_LOG_DOMAIN, "Closing the in-app view");
            }
            // The confirmation closes also when the user is signed out
            // under it (the tab still alive while the modals are swept
            // away, gone right after): then nothing is asked for.
            const bool viewOrder = co_await alive.bind(showPaymentReceived(*this, status.number, status.total));
            if (viewOrder) {
                // Without an order id there is no order page to show: the list.
                const auto paidId = watchOrderId_.value_or(status.id);
                // With id 57 this becomes /my-account/view-order/57/.
                std::string page = "/my-account/orders/";
                if (paidId > 0) page = "/my-account/view-order/" + std::to_string(paidId) + "/";
                co_await alive.bind(load(std::move(page)));
            }
        } else if (userAsked) {
            showNotice(*this, notArrived, 4000);
        }
    } catch (...) {
        // When asking for the status fails, the watch and its timer stay on, so the next tick
        // tries again.
        swallowed(G_LOG_DOMAIN, "Checking the payment");
    }
    checking_ = false;
}

void WebTab::onResumed() {
    // Compared in whole seconds: 2999 ms gives 2 and is too early, 3000 ms gives 3 and checks
    // without waiting for the next tick.
    if (watchSince_ && (now() - *watchSince_) / 1000 > resumeSeconds) spawn(checkPayment());
}

void WebTab::stopWatching() {
    watchTimer_.cancel();
    watchSince_.reset();
    redraw();
}

Task<void> WebTab::cancelWatching() {
    stopWatching();
    auto alive = lifetime_.token();
    co_await alive.bind(load("/my-account/orders/"));
}

Task<void> WebTab::openExternal(std::string href) {
    auto alive = lifetime_.token();
    bool opened = false;
    if (mayOpenOutside(href)) opened = co_await alive.bind(openOutside(href));
    if (!opened) showNotice(*this, walletNote, 6000);
}

Task<void> WebTab::openInBrowser() {
    auto alive = lifetime_.token();
    if (opening_) co_return;
    opening_ = true;
    redraw();
    bool opened = false;
    try {
        // Asked for anew on each tap, since a signed link works one time only.
        auto link = co_await alive.bind(Api::webLink(options_.path));
        if (auto url = withQueryParameter(link, "qel_browser", "1")) opened = co_await alive.bind(openOutside(*url));
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Asking for the page's link");
    }
    if (!opened) showNotice(*this, browserFailed, 4000);
    opening_ = false;
    redraw();
}

// ---- The paying banner and the browser panel ----

void WebTab::buildBanner() {
    banner_.set_orientation(Gtk::ORIENTATION_HORIZONTAL);
    banner_.set_spacing(12);
    // Keeps a show_all on a surrounding widget from revealing the banner; redraw decides when it
    // shows.
    banner_.set_no_show_all(true);
    banner_.get_style_context()->add_class("paying-banner");
    auto* icon = Gtk::manage(new NeonIcon("credit-card", 22, Neon::secondary));
    banner_.pack_start(*icon, Gtk::PACK_SHRINK);
    auto* text = makeLabel("Finish the card payment in the browser. This app shows it as soon as it is paid.",
                           TextStyle{.size = 14, .weight = 500, .color = Neon::white});
    text->set_line_wrap(true);
    text->set_xalign(0);
    banner_.pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    auto* paid = TitleBar::textButton("I've paid", Neon::primary, [this] { spawn(checkPayment(true)); });
    paid->set_valign(Gtk::ALIGN_CENTER);
    banner_.pack_start(*paid, Gtk::PACK_SHRINK);
    auto* close = TitleBar::iconButton("x", Neon::muted, "Stop waiting", [this] { spawn(cancelWatching()); });
    close->set_valign(Gtk::ALIGN_CENTER);
    banner_.pack_start(*close, Gtk::PACK_SHRINK);
    // show_all on the banner itself would do nothing after set_no_show_all, so its children are
    // shown one by one.
    for (auto* child : banner_.get_children()) child->show_all();
}

// Built on the first call and kept; later calls only bring the button up to date with opening_.
Gtk::Widget* WebTab::browserPanel() {
    if (!panel_) {
        struct Contents {
            const char* icon;
            const char* title;
            const char* description;
        };
        const auto& path = options_.path;
        // The order of the tests matters: "/my-account/orders/" contains both words and has to be
        // taken as the orders page.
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
        panelButton_ = Gtk::manage(new NeonButton("Open in browser", {}));
        panelButton_->set_halign(Gtk::ALIGN_CENTER);
        panelButton_->set_margin_top(10);
        column->pack_start(*panelButton_, Gtk::PACK_SHRINK);
        // GtkStack switches only to a child that is visible itself, and the constructor's show_all
        // ran before this column existed.
        column->show_all();
        panel_ = column;
        body_.add(*column, "panel");
    }
    if (opening_) {
        panelButton_->setLabel("Opening…");
        panelButton_->setOnTap({});
    } else {
        panelButton_->setLabel("Open in browser");
        panelButton_->setOnTap([this] { spawn(openInBrowser()); });
    }
    return panel_;
}

}  // namespace qel
