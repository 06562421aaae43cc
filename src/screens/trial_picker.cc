/*
 * Fetches the trial offer, shows one of five views for it, and starts a trial at the location
 * tapped. The state lies in offer_, error_ and picking_: load(), pick() and fail() change these
 * and then call body(), which derives the view from them. Requests run as coroutines whose waits
 * are bound to the page's lifetime token, so they end with the page. On success the page closes
 * with the name of the place as its result.
 */
#include "screens/trial_picker.h"

#include <gtkmm/scrolledwindow.h>

#include "core/diagnostics.h"
#include "screens/home_shell.h"
#include "screens/network_error.h"
#include "screens/trial_grid.h"
#include "screens/trial_tile.h"
#include "service/api.h"
#include "ui/app_scaffold.h"
#include "ui/neon_button.h"
#include "ui/neon_spinner.h"
#include "ui/page_stack.h"
#include "ui/text_style.h"
#include "ui/theme.h"
#include "ui/title_bar.h"
#include "web/web_page_screen.h"

namespace qel {

TrialPickerScreen::TrialPickerScreen()
    : Glib::ObjectBase("QelTrialPickerScreen"),
      Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      content_(Gtk::ORIENTATION_VERTICAL) {
    get_style_context()->add_class("trial-picker");
    bar_ = Gtk::manage(new TitleBar("Start free trial"));
    pack_start(*bar_, Gtk::PACK_SHRINK);
    content_.set_vexpand(true);
    pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
    show_all();
    // content_ is still empty here; the first body() call in load() puts the spinner in.
    spawn(load());
}

Task<void> TrialPickerScreen::load() {
    const auto alive = lifetime_.token();
    // With neither an offer nor an error body() shows the busy view, which also clears the old
    // message on a retry.
    offer_.reset();
    error_.reset();
    body();

    std::optional<TrialOffer> offer;
    // Copied out of the handler, so that the outcome can be sorted out in one place after the try
    // block.
    std::optional<ApiException> refused;
    try {
        auto fetching = Api::trialOffer();
        offer = co_await alive.bind(std::move(fetching));
    } catch (const ApiException& e) {
        refused = e;
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Asking for a trial");
    }
    if (offer) {
        offer_ = std::move(offer);
    } else if (refused && refused->notFound) {
        // The service has no trial endpoint: its own trial page instead.
        // The picker goes with this, and closes without a result.
        if (auto* pages = PageStack::of(*this))
            pages->replace(*this, Gtk::manage(new WebPageScreen("Start free trial", "/product/trial/")));
        // Leaves without the body() below, since this page has just been replaced.
        co_return;
    } else {
        // The service's own message is shown if it gave one by way of an ApiException, otherwise
        // the general network text.
        error_ = refused ? refused->message : kNetworkError;
    }
    body();
}

// While picking_ is set further calls return at once, so only one start runs at a time. The grid
// is already showing, so body() only updates its tiles.
void TrialPickerScreen::pick(const TrialLocation& location) {
    if (picking_) return;
    picking_ = location.id;
    body();
    spawn(startTrial(location));
}

// Takes the location by value: the coroutine then keeps its own copy across the wait and does not
// depend on the caller's.
Task<void> TrialPickerScreen::startTrial(TrialLocation location) {
    const auto alive = lifetime_.token();
    std::string place;
    std::optional<std::string> failure;
    try {
        auto starting = Api::startTrial(location.id);
        place = co_await alive.bind(std::move(starting));
    } catch (const ApiException& e) {
        failure = e.message;
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Starting a trial");
        failure = kNetworkError;
    }
    // Closed meanwhile (back): the bound wait ended the coroutine, so the
    // answer changes nothing and tells nobody.
    if (failure) {
        fail(*failure);
        co_return;
    }
    // An empty answer is replaced by the location's name, which becomes the page's result.
    // picking_ stays set after a success, so the tiles do not react again before the page closes.
    if (place.empty()) place = location.name;
    if (auto* pages = PageStack::of(*this)) pages->close(*this, place);
}

void TrialPickerScreen::fail(const std::string& message) {
    // Must come before body(), which gives the tiles their press handlers back only when picking_
    // is empty.
    picking_.reset();
    body();
    showNotice(*this, message);
}

// The order of the tests matters: an error comes first, and a used trial is reported even if the
// offer also has no locations. A missing offer without an error means that loading is still going
// on.
void TrialPickerScreen::body() {
    Body next = Body::Grid;
    if (error_)
        next = Body::Error;
    else if (!offer_)
        next = Body::Busy;
    else if (offer_->used)
        next = Body::Used;
    else if (offer_->locations.empty())
        next = Body::Empty;

    // The grid stays while its offer does, so that each tile keeps its place.
    if (next == Body::Grid && shown_ == Body::Grid && grid_) {
        updateTiles();
        return;
    }
    // Deleting the view takes its children along, so grid_ and messageButton_, which point into
    // it, are cleared before the next view is built. On the first call the pointer is null and
    // nothing is deleted.
    delete shownWidget_;
    shownWidget_ = nullptr;
    grid_ = nullptr;
    messageButton_ = nullptr;
    messageText_.clear();
    shown_ = next;

    // Creates the button only when called, as just two of the views use it and a widget never
    // packed would have no owner.
    auto premium = [this] {
        auto* button = Gtk::manage(new NeonButton(
            "Get a premium node", [this] { HomeShell::showTab(*this); }, Neon::secondary));
        button->get_accessible()->set_name("Get a premium node");
        return button;
    };
    switch (next) {
        case Body::Error: {
            auto* retry = Gtk::manage(new NeonButton("Retry", [this] { spawn(load()); }));
            retry->get_accessible()->set_name("Retry");
            shownWidget_ = message(*error_, retry);
            break;
        }
        case Body::Busy: {
            auto* spinner = Gtk::manage(new NeonSpinner(40, 3));
            spinner->set_vexpand(true);
            shownWidget_ = spinner;
            break;
        }
        case Body::Used:
            shownWidget_ =
                message("You have already used your free trial. Order a dedicated node to continue.", premium());
            break;
        case Body::Empty:
            shownWidget_ = message("Free trials are not available right now. Please check back soon.", premium());
            break;
        case Body::Grid:
            shownWidget_ = locations();
            break;
    }
    content_.pack_start(*shownWidget_, Gtk::PACK_EXPAND_WIDGET);
    shownWidget_->show_all();
}

// Also records the text and button for the accessors, so it has to run after body() has cleared
// them.
Gtk::Widget* TrialPickerScreen::message(const std::string& text, NeonButton* button) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 24));
    box->set_halign(Gtk::ALIGN_CENTER);
    box->set_valign(Gtk::ALIGN_CENTER);
    box->set_margin_start(32);
    box->set_margin_end(32);
    auto* label = makeLabel(text, TextStyle{.size = 15, .color = Neon::white.withOpacity(0.9)});
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_line_wrap(true);
    label->set_max_width_chars(34);
    box->pack_start(*label, Gtk::PACK_SHRINK);
    button->set_halign(Gtk::ALIGN_CENTER);
    box->pack_start(*button, Gtk::PACK_SHRINK);
    messageText_ = text;
    messageButton_ = button;
    return box;
}

// Reads offer_ without a check: body() comes here only when there is an offer with at least one
// location.
Gtk::Widget* TrialPickerScreen::locations() {
    auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->set_vexpand(true);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    column->set_margin_start(16);
    column->set_margin_end(16);
    column->set_margin_top(8);
    column->set_margin_bottom(24);
    auto* heading = makeLabel("CHOOSE YOUR TRIAL LOCATION",
                              TextStyle{.size = 12, .weight = 600, .color = Neon::muted, .letterSpacing = 2.5});
    heading->set_xalign(0);
    column->pack_start(*heading, Gtk::PACK_SHRINK);
    auto* days = makeLabel("Free for " + std::to_string(offer_->days) + " days, one device.",
                           TextStyle{.size = 14, .color = Neon::muted});
    days->set_xalign(0);
    days->set_margin_top(6);
    column->pack_start(*days, Gtk::PACK_SHRINK);
    grid_ = Gtk::manage(new TrialGrid());
    grid_->set_margin_top(18);
    for (const auto& location : offer_->locations) grid_->add(*Gtk::manage(new TrialTile(location)));
    column->pack_start(*grid_, Gtk::PACK_SHRINK);
    scroll->add(*column);
    // Works through grid_, so it can run only once that is set and filled. It gives the new tiles
    // their press handlers.
    updateTiles();
    return scroll;
}

// Only the tile whose trial is starting looks busy, but while picking_ is set every tile gets an
// empty handler. With three tiles and the second one picked, the second is busy and none of the
// three reacts.
void TrialPickerScreen::updateTiles() {
    for (auto* tile : tiles()) {
        const TrialLocation& location = tile->location();
        const bool busy = picking_ && *picking_ == location.id;
        tile->update(
            busy, picking_ ? std::function<void()>() : [this, location] { pick(location); });
    }
}

// The cast relies on locations() adding nothing but TrialTile, as the grid itself accepts any
// widget. The list is empty while another view shows.
std::vector<TrialTile*> TrialPickerScreen::tiles() const {
    std::vector<TrialTile*> list;
    if (grid_)
        for (auto* w : grid_->tiles()) list.push_back(static_cast<TrialTile*>(w));
    return list;
}

std::string TrialPickerScreen::messageText() const { return messageText_; }

}  // namespace qel
