/*
 * Shows one profile as a card and keeps it in step with the connection. The constructor builds the
 * widgets once, subscribes to the Connector's values and runs build(); later changes call build()
 * or one of its smaller parts, which refill the same widgets. look() turns profile and stage into
 * colour, text and flags for drawing and input alike. The Connector's stage, totals and histories
 * belong to whichever profile is active, so the card checks isActive() before it takes them as its
 * own.
 */
#include "screens/mini_connect.h"

#include "connection/connector.h"
#include "connection/reconnector.h"
#include "core/text.h"
#include "screens/geo_place.h"
#include "screens/graph_painter.h"
#include "screens/renew_dialog.h"
#include "screens/stats_screen.h"
#include "ui/app_scaffold.h"
#include "ui/neon_button.h"
#include "ui/neon_icon.h"
#include "ui/neon_status_badge.h"
#include "ui/power_button.h"
#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

namespace {

constexpr const char* kMiddleDot = " \u00B7 ";
constexpr const char* kWaitingForPermission = "Waiting for permission\u2026";
// The ignored-directives notice names settings; it stays longer than a plain one.
constexpr std::int64_t kIgnoredNoticeMs = 8000;

// The label and value pair: "YOUR IP 198.51.100.23".
Gtk::Box* keyValue(const std::string& key, Gtk::Label*& value) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    auto* label = makeLabel(key + " ", TextStyle{.size = 10, .weight = 500, .color = Neon::muted, .letterSpacing = 1});
    label->set_valign(Gtk::ALIGN_BASELINE);
    box->pack_start(*label, Gtk::PACK_SHRINK);
    // Handed back through the reference so that the card can change the text later; the box owns
    // the label.
    value = Gtk::manage(new Gtk::Label());
    value->set_valign(Gtk::ALIGN_BASELINE);
    value->set_xalign(0);
    // Lets the label shrink, so a long host name is cut short instead of widening the card.
    value->set_ellipsize(Pango::ELLIPSIZE_END);
    styleLabel(*value, TextStyle{.size = 12, .weight = 600, .tabularFigures = true});
    box->pack_start(*value, Gtk::PACK_EXPAND_WIDGET);
    return box;
}

// An arrow and a total in one colour: "↓ 1.5 KB".
Gtk::Box* arrowTotal(const std::string& icon, Color color, Gtk::Label*& text) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2));
    auto* arrow = Gtk::manage(new NeonIcon(icon, 13, color));
    arrow->set_valign(Gtk::ALIGN_CENTER);
    box->pack_start(*arrow, Gtk::PACK_SHRINK);
    text = makeLabel("", TextStyle{});
    // Figures of equal width keep the row from shifting as the digits change.
    styleLabel(*text, TextStyle{.size = 11, .weight = 600, .color = color, .tabularFigures = true});
    box->pack_start(*text, Gtk::PACK_SHRINK);
    return box;
}

}  // namespace

// Picks one state in the order blocked, connected, busy, idle. A profile with status "expired"
// whose tunnel is still up is inactive but not blocked: the card says CONNECTED and a press
// disconnects. Once the stage has settled without a connection it becomes blocked, and a press
// offers the renewal.
MiniConnectCard::Look MiniConnectCard::look(const Profile& profile, const StageView& stage, bool active) {
    Look l;
    l.active = active;
    // The stage describes the active profile; without this test the card would show another
    // profile's connection as its own.
    l.connected = active && stage.connected;
    l.busy = active && !stage.settled;
    const std::string status = statusKey(profile);
    // A missing status does not block: only one that is present and differs from "active" does.
    l.inactive = !status.empty() && status != "active";
    l.blocked = l.inactive && !l.connected && !l.busy;

    l.color = l.blocked ? Neon::notConnected : l.connected ? Neon::connected : l.busy ? Neon::secondary : Neon::primary;

    if (l.blocked && profile.trial) {
        l.status = "TRIAL ENDED";
    } else if (l.blocked) {
        l.status = upperText(profile.status.value_or(""));
        // The expiry text follows a middle dot; without one the status stands alone, with no
        // dangling separator.
        if (profile.expiry && !profile.expiry->empty()) l.status += kMiddleDot + *profile.expiry;
    } else if (l.connected) {
        l.status = "CONNECTED";
    } else if (l.busy) {
        l.status = upperText(stage.name);
    } else {
        l.status = "DISCONNECTED";
    }
    return l;
}

std::string MiniConnectCard::ignoredNotice(const std::vector<std::string>& directives) {
    std::string names;
    // The separator goes before every name but the first: "a" and "b" give "a, b".
    for (const auto& d : directives) names += (names.empty() ? "" : ", ") + d;
    return "Some settings of this profile were ignored for safety: " + names;
}

MiniConnectCard::MiniConnectCard(Profile profile)
    : Glib::ObjectBase("QelMiniConnectCard"),
      NeonCard(Neon::primary, Insets{16, 14, 16, 14}),
      profile_(std::move(profile)),
      failureRow_(Gtk::ORIENTATION_HORIZONTAL, 6) {
    get_style_context()->add_class("mini-connect-card");
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));

    // 1. Where the node is, the live graph, the power button.
    auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    place_ = Gtk::manage(
        new GeoPlace(GeoPlace::Inputs{Connector::parseServer(profile_.ovpn), profile_.geo, profile_.name, 40, false}));
    top->pack_start(*place_, Gtk::PACK_EXPAND_WIDGET);
    // The graph doubles as the keyboard's way to what a tap on the card does.
    graph_ = Gtk::manage(new GraphView(84, 34));
    graph_->set_hexpand(false);
    statsButton_.add(*graph_);
    statsButton_.set_valign(Gtk::ALIGN_CENTER);
    statsButton_.set_relief(Gtk::RELIEF_NONE);
    statsButton_.get_style_context()->add_class("mini-connect-stats");
    statsButton_.signal_clicked().connect([this] { tap(); });
    top->pack_start(statsButton_, Gtk::PACK_SHRINK);
    power_ = Gtk::manage(new PowerButton(46, 2, 26));
    top->pack_start(*power_, Gtk::PACK_SHRINK);
    column->pack_start(*top, Gtk::PACK_SHRINK);

    // 2. The state, the profile's name, the two totals.
    auto* middle = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    status_.set_valign(Gtk::ALIGN_BASELINE);
    middle->pack_start(status_, Gtk::PACK_SHRINK);
    setStyledText(name_, profile_.name, TextStyle{.size = 11, .color = Neon::muted});
    name_.set_valign(Gtk::ALIGN_BASELINE);
    name_.set_xalign(0);
    name_.set_ellipsize(Pango::ELLIPSIZE_END);
    middle->pack_start(name_, Gtk::PACK_EXPAND_WIDGET);
    auto* totals = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    totals->pack_start(*arrowTotal("arrow-down", Neon::primary, down_), Gtk::PACK_SHRINK);
    totals->pack_start(*arrowTotal("arrow-up", Neon::upload, up_), Gtk::PACK_SHRINK);
    totals->set_valign(Gtk::ALIGN_CENTER);
    middle->pack_start(*totals, Gtk::PACK_SHRINK);
    column->pack_start(*middle, Gtk::PACK_SHRINK);
    // Under CONNECTING while the password prompt is open.
    waiting_.set_xalign(0);
    // Keeps show_all() from revealing the label; build() decides when it shows.
    waiting_.set_no_show_all(true);
    column->pack_start(waiting_, Gtk::PACK_SHRINK);

    // 3. The user's own address; the badge above the node's address.
    auto* bottom = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    // Equal halves, so a long address on one side cannot squeeze the other.
    bottom->set_homogeneous(true);
    auto* mine = keyValue("YOUR IP", realIp_);
    mine->set_valign(Gtk::ALIGN_END);
    bottom->pack_start(*mine, Gtk::PACK_EXPAND_WIDGET);
    auto* node = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    badge_ = Gtk::manage(new NeonStatusBadge(false, false));
    badge_->set_halign(Gtk::ALIGN_START);
    node->pack_start(*badge_, Gtk::PACK_SHRINK);
    node->pack_start(*keyValue("QEL IP", qelIp_), Gtk::PACK_SHRINK);
    bottom->pack_start(*node, Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*bottom, Gtk::PACK_SHRINK);

    // The failure of the card's last connect, until the next press.
    auto* alert = Gtk::manage(new NeonIcon("circle-alert", 14, Neon::notConnected));
    alert->set_valign(Gtk::ALIGN_START);
    failureRow_.pack_start(*alert, Gtk::PACK_SHRINK);
    failureLabel_.set_xalign(0);
    failureLabel_.set_line_wrap(true);
    // Allows a break inside a word, so a long unbroken name or address in the error wraps instead
    // of widening the card.
    gtk_label_set_line_wrap_mode(failureLabel_.gobj(), PANGO_WRAP_WORD_CHAR);
    failureRow_.pack_start(failureLabel_, Gtk::PACK_EXPAND_WIDGET);
    failureRow_.set_no_show_all(true);
    // show_all() does not enter a row marked as above, so its children are shown here; after that,
    // setting the row's own visibility is enough.
    alert->show();
    failureLabel_.show();
    column->pack_start(failureRow_, Gtk::PACK_SHRINK);
    // A dropped tunnel being restored: what is tried, and what it means.
    restoreLabel_.set_xalign(0);
    restoreLabel_.set_line_wrap(true);
    restoreLabel_.set_no_show_all(true);
    column->pack_start(restoreLabel_, Gtk::PACK_SHRINK);
    setChild(column);

    // The host name shows until the address is known. The address then replaces it, or "-" does
    // when the lookup failed or gave an empty text.
    qelIp_->set_text(Connector::serverHost(profile_.ovpn));
    auto ip = Connector::serverIp(profile_.ovpn);
    // The lookup may finish after the card is gone, so the token is checked before a label is
    // touched.
    ip.then([this, alive = lifetime_.token(), ip] {
        if (!alive) return;
        const std::string text = ip.failed() ? std::string() : ip.get();
        qelIp_->set_text(text.empty() ? "-" : text);
    });

    setOnTap([this] { tap(); });
    // Each observer runs the smallest rebuild that covers its value. Totals and graph change while
    // traffic flows and need no full build(); stage, error, permission and restore status can
    // alter the look as a whole.
    onStage_ = Connector::stage.observe([this](const auto&) { onStage(); });
    onStats_ = Connector::stats.observe([this](const Stats&) { buildTotals(); });
    onRealIp_ = Connector::realIp.observe([this](const std::string& ip) { realIp_->set_text(ip); });
    onDown_ = Connector::downHistory.observe([this](const std::vector<double>&) { buildGraph(); });
    onUp_ = Connector::upHistory.observe([this](const std::vector<double>&) { buildGraph(); });
    onError_ = Connector::error.observe([this](const std::string& error) { onError(error); });
    onPermission_ = Connector::awaitingPermission.observe([this](bool) { build(); });
    onIgnored_ = Connector::ignoredOptions.observe([this](const std::vector<std::string>& list) { onIgnored(list); });
    onRestore_ = Connector::restoreStatus.observe([this](const std::string&) { build(); });
    onProtection_ = Connector::protection.observe([this](LeakProtection) { buildRestore(); });
    onNotAvailable_ = Connector::protectionNotAvailable.connect([this] {
        // Only the active profile's card speaks up, so other cards do not repeat the notice.
        if (Connector::isActive(profile_)) showNotice(*this, std::string(kProtectionNotAvailable));
    });
    // The card can be made in the middle of a connection, so the present state is drawn here
    // instead of waiting for the next change.
    realIp_->set_text(Connector::realIp.get());
    build();
    // Runs after build(): the rows left out of show_all() keep the visibility that build() gave
    // them.
    show_all();
}

MiniConnectCard::Look MiniConnectCard::currentLook() const {
    // Feeds the live values into look(), which gets the connection state only through its
    // parameters.
    return look(profile_, currentStage(), Connector::isActive(profile_));
}

std::string MiniConnectCard::statusText() const { return shownText(status_); }

std::string MiniConnectCard::totalsText() const { return down_->get_text() + " " + up_->get_text(); }

std::string MiniConnectCard::restoreText() const { return restoreLabel_.is_visible() ? shownText(restoreLabel_) : ""; }
std::string MiniConnectCard::waitingText() const { return waiting_.get_visible() ? shownText(waiting_) : ""; }

std::string MiniConnectCard::failureText() const { return failure_.value_or(""); }

void MiniConnectCard::build() {
    // Stored first, since the colours, texts and flags below are read from it.
    look_ = currentLook();
    setColor(look_.color);
    setStyledText(status_, look_.status,
                  TextStyle{.size = 10, .weight = 800, .color = look_.color, .letterSpacing = 1});
    setTextGlow(status_, {Glow{look_.color.withOpacity(0.55), 8}});
    power_->setColor(look_.color);
    power_->setSpinning(look_.busy);
    // A connect or a restore under way can be stopped; a stop cannot.
    const bool stopping = Connector::stage.get() == Stage::Disconnecting && look_.busy;
    // An empty handler makes the button do nothing during a stop. press() tests the stage again,
    // as it may have changed since this build.
    power_->setOnPress(stopping ? std::function<void()>() : [this] { press(); });
    badge_->setConnected(look_.connected);
    // The permission flag does not say which profile it is for; the busy flag, true only for the
    // active profile, ties it to this card.
    const bool waiting = look_.busy && currentStage().connecting && Connector::awaitingPermission.get();
    setStyledText(waiting_, waiting ? kWaitingForPermission : "",
                  TextStyle{.size = 11, .weight = 600, .color = look_.color});
    waiting_.set_visible(waiting);
    // Runs on every build, mostly with unchanged inputs. This relies on update() starting over
    // only for another server or country code; otherwise each stage change would restart the
    // lookup.
    place_->update(GeoPlace::Inputs{Connector::parseServer(profile_.ovpn), profile_.geo, profile_.name, 40, false});

    // What the two controls do, for the keyboard and assistive technology.
    const bool renew = look_.blocked && !look_.connected && !look_.busy;
    const std::string action = renew ? "Renew" : powerActionText(look_.connected, look_.busy);
    power_->get_accessible()->set_name(action + " " + profile_.name);
    power_->set_tooltip_text(action + " " + profile_.name);
    // Must match tap(), which opens the renewal for a blocked profile and the statistics
    // otherwise.
    const std::string details = (look_.blocked ? "Renew " : "Open statistics of ") + profile_.name;
    statsButton_.get_accessible()->set_name(details);
    statsButton_.set_tooltip_text(details);

    buildTotals();
    buildGraph();
    buildFailure();
    buildRestore();
}

void MiniConnectCard::buildRestore() {
    // The qualifier is needed: inside the class the plain name finds the member restoreText(),
    // which takes no profile.
    const std::string status = qel::restoreText(profile_);
    const bool restoring = Reconnector::underWay(status);
    // While a restore is under way its status is followed by the explaining line, in the secondary
    // colour. A status that is no longer under way stands alone in the failure colour, and an
    // empty one hides the label.
    setStyledText(restoreLabel_, restoring ? status + " " + restoreLine() : status,
                  TextStyle{.size = 12, .weight = 500, .color = restoring ? Neon::secondary : Neon::notConnected});
    restoreLabel_.set_visible(!status.empty());
}

void MiniConnectCard::buildTotals() {
    // For a profile that is not active, default Stats take the place of the other connection's
    // totals.
    const Stats stats = Connector::isActive(profile_) ? Connector::stats.get() : Stats{};
    down_->set_text(StatsScreen::fmtTotal(stats.bytesIn));
    up_->set_text(StatsScreen::fmtTotal(stats.bytesOut));
}

void MiniConnectCard::buildGraph() {
    // Both histories are passed whichever of them changed, because they share one scale. A card
    // that is not active gets empty series, which leave just the grid.
    if (Connector::isActive(profile_))
        graph_->setSeries(Connector::downHistory.get(), Connector::upHistory.get());
    else
        graph_->setSeries({}, {});
}

void MiniConnectCard::buildFailure() {
    // The text is replaced even when there is no failure, so no old message stays in the hidden
    // row.
    setStyledText(failureLabel_, failure_.value_or(""),
                  TextStyle{.size = 12, .weight = 500, .color = Neon::notConnected});
    failureRow_.set_visible(failure_.has_value());
}

void MiniConnectCard::onStage() {
    // This profile's connection is under way again (from here or from its
    // statistics screen): the old failure no longer holds.
    if (Connector::isActive(profile_) && currentStage().connecting) failure_.reset();
    // Runs also when the profile is not active: a card that has just lost the connection must fall
    // back to its idle or blocked look.
    build();
}

// An empty text is no failure and leaves the stored one alone; that goes when this profile is
// connecting again or at a press that is not a stop.
void MiniConnectCard::onError(const std::string& error) {
    // The controller clears its active profile before it reports a failure,
    // and a start can fail before any stage report: the failure belongs to
    // the profile its latest connect was for.
    if (!error.empty() && Connector::lastConnectWasFor(profile_)) failure_ = error;
    // A failure before OpenVPN starts leaves the stage as it was: follow the
    // active profile all the same.
    build();
}

void MiniConnectCard::onIgnored(const std::vector<std::string>& directives) {
    // An empty list would give a notice without names, and the list concerns the active profile
    // alone.
    if (directives.empty() || !Connector::isActive(profile_)) return;
    showNotice(*this, ignoredNotice(directives), kIgnoredNoticeMs);
}

void MiniConnectCard::press() {
    // Worked out anew, since look_ dates from the last build() and the press must act on the
    // present state.
    const Look now = currentLook();
    const std::string restoring = qel::restoreText(profile_);
    // The restore status is tested besides the busy flag, so a press during a restore stops it
    // even if the stage counts as settled, instead of going on to connect.
    if (now.busy || Reconnector::underWay(restoring)) {
        // Stops the connect (or the password prompt) or the restore.
        if (Connector::stage.get() != Stage::Disconnecting) Connector::disconnect();
        // Returns during a stop as well, so an impatient second press never turns into a new
        // connect.
        return;
    }
    // The old message goes at once, before the new attempt has reported any stage.
    failure_.reset();
    buildFailure();
    if (now.connected)
        Connector::disconnect();
    else if (now.blocked)
        showRenew(*this, profile_);
    else
        spawn(Connector::connect(profile_));
}

void MiniConnectCard::tap() {
    // Uses blocked, not inactive: an expired profile that is still connected opens its statistics.
    if (currentLook().blocked) {
        showRenew(*this, profile_);
        return;
    }
    // The page gets the card's profile. Outside a page stack the tap does nothing.
    if (auto* pages = PageStack::of(*this)) pages->push(Gtk::manage(new StatsScreen(profile_)));
}

}  // namespace qel
