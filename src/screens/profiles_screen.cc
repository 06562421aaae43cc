/*
 * Fetches the account's profiles and turns the result into one of four bodies in a scrolled area:
 * a spinner, an invitation, the cards or an error text. Timers, the service's change notice, the
 * resumed signal, the buttons, keys and pulls lead to load(), which updates profiles_ and error_
 * and lets body() derive the widget from those two. The coroutines take a lifetime token before
 * they wait and await through it, because the screen may be destroyed meanwhile. A refused token
 * ends in logout(), which hands over to the shell through onLogout_.
 */
#include "screens/profiles_screen.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/adjustment.h>

#include <functional>

#include "connection/connector.h"
#include "core/diagnostics.h"
#include "screens/app_context.h"
#include "screens/home_shell.h"
#include "screens/mini_connect.h"
#include "screens/settings_screen.h"
#include "screens/trial_picker.h"
#include "service/api.h"
#include "ui/app_scaffold.h"
#include "ui/neon_button.h"
#include "ui/neon_card.h"
#include "ui/neon_icon.h"
#include "ui/neon_spinner.h"
#include "ui/page_stack.h"
#include "ui/text_style.h"
#include "ui/theme.h"
#include "ui/title_bar.h"

namespace qel {

ProfilesScreen::ProfilesScreen(std::function<void()> onLogout, sigc::signal<void()> resumed)
    : Glib::ObjectBase("QelProfilesScreen"),
      Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      onLogout_(std::move(onLogout)),
      content_(Gtk::ORIENTATION_VERTICAL) {
    get_style_context()->add_class("profiles-screen");
    bar_ = Gtk::manage(new TitleBar());
    refresh_ = TitleBar::iconButton("refresh-cw", Neon::primary, "Refresh", [this] { spawn(load()); });
    refresh_->get_accessible()->set_name("Refresh");
    bar_->addAction(refresh_);
    logout_ = TitleBar::textButton("Log out", Neon::secondary, [this] { spawn(logout()); });
    logout_->get_accessible()->set_name("Log out");
    bar_->addAction(logout_);
    settings_ = TitleBar::iconButton("settings", Neon::primary, "Settings", [this] { showSettings(); });
    settings_->get_accessible()->set_name("Settings");
    bar_->addAction(settings_);
    pack_start(*bar_, Gtk::PACK_SHRINK);

    pullIndicator_ = Gtk::manage(new NeonSpinner(26, 2.5, Neon::primary));
    pullIndicator_->set_margin_top(6);
    pullIndicator_->set_margin_bottom(6);
    // Keeps the show_all() at the end of the constructor from revealing the indicator. pulling()
    // reads its visibility, so a shown indicator would block pulls and F5.
    pullIndicator_->set_no_show_all(true);
    pack_start(*pullIndicator_, Gtk::PACK_SHRINK);

    // Every body sits in the scrolled area, so that the pull at its top works
    // on the error text as on the list.
    scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll_.set_vexpand(true);
    scroll_.signal_edge_overshot().connect(sigc::mem_fun(*this, &ProfilesScreen::onEdgeOvershot));
    // GTK overshoots only content taller than the view: a short list, the
    // empty card and the error text are pulled with an upward scroll at the top.
    scroll_.signal_scroll_event().connect(sigc::mem_fun(*this, &ProfilesScreen::onScroll), false);
    content_.set_margin_start(16);
    content_.set_margin_end(16);
    content_.set_margin_top(8);
    content_.set_margin_bottom(24);
    scroll_.add(content_);
    pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
    // With neither a list nor an error yet this puts up the spinner, so the first load below can
    // be silent.
    body();
    show_all();

    // The home shell's first appearance is where the controller starts its
    // engine and its address tracking.
    Connector::init();
    // Copies of a sigc signal share their slots, so connecting to this by-value parameter still
    // reaches the caller's emitter.
    resumed.connect(sigc::mem_fun(*this, &ProfilesScreen::checkSoon));
    onChanged_ = Api::profilesChanged.observe([this](int) { checkSoon(); });
    spawn(load(true));
    poll_ = PeriodicTimer(kPollMs, [this] { spawn(load(true)); });
}

// Order counts, so the same profiles in another order read as a change. Profile 7 without a
// status, expiring 2025-01-31 and not a trial, gives "7|null|2025-01-31|false|" and the hash; an
// empty list gives "".
std::string ProfilesScreen::signature(const std::vector<Profile>& profiles) {
    std::string sig;
    for (const auto& p : profiles) {
        if (!sig.empty()) sig += ";";
        sig += std::to_string(p.id) + "|" + p.status.value_or("null") + "|" + p.expiry.value_or("null") + "|" +
               (p.trial ? "true" : "false") + "|" + std::to_string(std::hash<std::string>{}(p.ovpn));
    }
    return sig;
}

Task<void> ProfilesScreen::load(bool silent) {
    // A dropped call completes at once, without waiting for the fetch in flight.
    if (loading_) co_return;
    loading_ = true;
    const auto alive = lifetime_.token();
    if (!silent) {
        error_.reset();
        body();
    }

    // At most one of these three is set by the fetch. They are sorted out after the try block, so
    // that loading_ is reset in one place for success and failure alike.
    std::optional<std::vector<Profile>> fresh;
    std::optional<ApiException> refused;
    std::optional<std::string> failure;
    try {
        auto fetching = Api::profiles();
        fresh = co_await alive.bind(std::move(fetching));
    } catch (const ApiException& e) {
        refused = e;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        // Must come before anything else in this catch-all: once the screen is gone its members
        // are too, so that case has to leave the coroutine instead of becoming a failure text.
        rethrowIfOwnerGone();
        failure = "unknown failure";
    }
    // C++ exceptions carry no stack trace: the line names the failure only.
    if (failure) printLine("Loading profiles failed: " + *failure);
    loading_ = false;

    if (fresh) {
        // An unchanged list normally ends here and touches no widget. With an error recorded it
        // goes on, so that a successful load clears error_ even when the list is the same.
        if (profiles_ && !error_ && signature(*fresh) == signature(*profiles_)) co_return;
        profiles_ = std::move(fresh);
        error_.reset();
        body();
    } else if (refused && refused->unauthorized) {
        // The zero timer lets load() return to its awaiter before logout() starts, since onLogout_
        // may take the screen away.
        signOut_ = Timer(0, [this] { spawn(logout()); });
    } else if (!silent || !profiles_) {
        // The class's own kNetworkError, which tells the user how to retry, hides the constant of
        // that name in the namespace.
        error_ = refused ? refused->message : kNetworkError;
        body();
    }
}

void ProfilesScreen::showSettings() {
    auto* context = AppContext::of(*this);
    showModal(*this, Gtk::manage(new SettingsScreen(context ? context->trayHost : noTray_)));
}

void ProfilesScreen::checkSoon() {
    // Dropping the old timers keeps bursts from piling up. A burst at 0 s loads at 0, 6, 15, 30
    // and 60 s; a second at 10 s replaces what is left with 10, 16, 25, 40 and 70 s.
    checks_.clear();
    spawn(load(true));
    for (auto delay : kCheckDelaysMs) checks_.emplace_back(delay, [this] { spawn(load(true)); });
}

Task<void> ProfilesScreen::startTrial() {
    const auto alive = lifetime_.token();
    std::optional<std::string> place;
    // Without a page stack nothing is pushed and place stays empty, which then counts as a picker
    // closed without a choice: the profiles are refreshed, but no notice appears.
    if (auto* pages = PageStack::of(*this)) {
        auto picking = pages->pushFor<std::string>(Gtk::manage(new TrialPickerScreen()));
        place = co_await alive.bind(std::move(picking));
    }
    // Whatever the picker's answer, a trial node may be on its way.
    Api::refreshProfiles();
    if (place)
        showNotice(*this,
                   "Your free trial QEL node in " + *place + " is being set up. It will appear here within a minute.");
}

Task<void> ProfilesScreen::logout() {
    const auto alive = lifetime_.token();
    poll_.cancel();
    Connector::disconnect();
    auto forgetting = Api::logout();
    // The screen goes with its shell: a gone screen has nobody left to tell.
    co_await alive.bind(std::move(forgetting));
    // The callback may destroy this screen and onLogout_ with it, so a copy in the coroutine's
    // frame is called instead.
    auto done = onLogout_;
    if (done) done();
}

// The visible indicator doubles as the guard against a second pull, which callers check through
// pulling(). If load() drops the request because another is in flight, the indicator is hidden
// again at once.
Task<void> ProfilesScreen::pullRefresh() {
    const auto alive = lifetime_.token();
    pullIndicator_->show();
    auto loading = load();
    co_await alive.bind(std::move(loading));
    pullIndicator_->hide();
}

bool ProfilesScreen::pulling() const { return pullIndicator_->get_visible(); }

void ProfilesScreen::onEdgeOvershot(Gtk::PositionType edge) {
    // GTK reports overshoot at every edge and may repeat it during one gesture; only the top
    // counts, and only once per running pull.
    if (edge == Gtk::POS_TOP && !pulling()) spawn(pullRefresh());
}

bool ProfilesScreen::onScroll(GdkEventScroll* event) {
    double dx = 0, dy = 0;
    const bool up = event->direction == GDK_SCROLL_UP ||
                    (event->direction == GDK_SCROLL_SMOOTH &&
                     gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy) && dy < 0);
    const auto adjustment = scroll_.get_vadjustment();
    // The position is read before this event scrolls anything. A step up from 40 to 0 therefore
    // only scrolls, and the next one, starting at 0, refreshes.
    if (up && adjustment->get_value() <= adjustment->get_lower()) onEdgeOvershot(Gtk::POS_TOP);
    // Leaves the event unhandled, so the scrolled window still does its normal scrolling.
    return false;
}

bool ProfilesScreen::on_key_press_event(GdkEventKey* event) {
    // Masks out Caps Lock and Num Lock, which would otherwise defeat the exact comparisons below.
    // Ctrl+Shift+R still does not match.
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    const bool refreshKey = (event->keyval == GDK_KEY_F5 && mods == 0) ||
                            ((event->keyval == GDK_KEY_r || event->keyval == GDK_KEY_R) && mods == GDK_CONTROL_MASK);
    if (!refreshKey) return Gtk::Box::on_key_press_event(event);
    if (!pulling()) spawn(pullRefresh());
    return true;
}

// A held list wins over an error: after a failed refresh the cards stay, and the error text shows
// only while no list was ever loaded. That text is rebuilt each time, as its wording may differ.
void ProfilesScreen::body() {
    Body next = Body::List;
    if (!profiles_)
        next = error_ ? Body::Error : Body::Busy;
    else if (profiles_->empty())
        next = Body::Empty;

    // The cards stay while they show the same list, so that each keeps its
    // graph and its last failure.
    if (next == shown_ && shownWidget_ && next != Body::Error && (next != Body::List || shownList_ == *profiles_))
        return;
    // Deleting the widget also takes it out of content_ and destroys its children, so the pointers
    // to cards and buttons are cleared with it.
    delete shownWidget_;
    shownWidget_ = nullptr;
    cards_.clear();
    trial_ = premium_ = nullptr;
    shownList_.clear();
    shown_ = next;

    switch (next) {
        case Body::Busy: {
            auto* spinner = Gtk::manage(new NeonSpinner(40, 3));
            spinner->set_vexpand(true);
            shownWidget_ = spinner;
            break;
        }
        case Body::Empty:
            shownWidget_ = emptyCard();
            break;
        case Body::List:
            shownWidget_ = list();
            break;
        case Body::Error:
            shownWidget_ = errorText();
            break;
    }
    content_.pack_start(*shownWidget_, Gtk::PACK_EXPAND_WIDGET);
    // The constructor's show_all() covers only the first body; later ones have to be shown here.
    shownWidget_->show_all();
}

Gtk::Widget* ProfilesScreen::emptyCard() {
    auto* card = Gtk::manage(new NeonCard(Neon::primary, Insets::all(22)));
    card->set_valign(Gtk::ALIGN_START);
    card->set_margin_top(16);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    auto* headingRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* shield = Gtk::manage(new NeonIcon("shield", 26, Neon::primary));
    shield->setGlow(10);
    headingRow->pack_start(*shield, Gtk::PACK_SHRINK);
    auto* heading = makeLabel("No QEL node yet", TextStyle{.size = 20, .weight = 700});
    heading->set_xalign(0);
    headingRow->pack_start(*heading, Gtk::PACK_SHRINK);
    column->pack_start(*headingRow, Gtk::PACK_SHRINK);
    auto* text = makeLabel("Start with a free trial node, or get your own premium dedicated node.",
                           TextStyle{.size = 14, .color = Neon::white.withOpacity(0.75)});
    text->set_xalign(0);
    text->set_line_wrap(true);
    text->set_max_width_chars(40);
    text->set_margin_top(8);
    column->pack_start(*text, Gtk::PACK_SHRINK);
    trial_ = Gtk::manage(new NeonButton(
        "Start free trial", [this] { spawn(startTrial()); }, Neon::primary));
    trial_->get_accessible()->set_name("Start free trial");
    trial_->set_margin_top(22);
    column->pack_start(*trial_, Gtk::PACK_SHRINK);
    premium_ = Gtk::manage(new NeonButton(
        "Get a premium node", [this] { HomeShell::showTab(*this); }, Neon::secondary));
    premium_->get_accessible()->set_name("Get a premium node");
    premium_->set_margin_top(12);
    column->pack_start(*premium_, Gtk::PACK_SHRINK);
    card->setChild(column);
    return card;
}

// Needs profiles_ to be set, which body() ensures. The column owns the cards; cards_ only points
// at them until body() replaces the column.
Gtk::Widget* ProfilesScreen::list() {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
    column->set_valign(Gtk::ALIGN_START);
    auto* heading =
        makeLabel("YOUR PROFILES", TextStyle{.size = 12, .weight = 600, .color = Neon::muted, .letterSpacing = 2.5});
    heading->set_xalign(0);
    heading->set_margin_top(4);
    column->pack_start(*heading, Gtk::PACK_SHRINK);
    for (const auto& profile : *profiles_) {
        auto* card = Gtk::manage(new MiniConnectCard(profile));
        column->pack_start(*card, Gtk::PACK_SHRINK);
        cards_.push_back(card);
    }
    // Has to be a copy: load() overwrites profiles_ before body() compares the new list with the
    // shown one.
    shownList_ = *profiles_;
    return column;
}

// Dereferences error_, so it may run only for Body::Error, which body() picks when error_ is set.
Gtk::Widget* ProfilesScreen::errorText() {
    auto* label = makeLabel(*error_, TextStyle{.size = 15, .color = Neon::white.withOpacity(0.9)});
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_line_wrap(true);
    label->set_max_width_chars(34);
    label->set_halign(Gtk::ALIGN_CENTER);
    label->set_valign(Gtk::ALIGN_CENTER);
    label->set_vexpand(true);
    return label;
}

}  // namespace qel
