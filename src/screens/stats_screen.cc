/*
 * Builds the statistics page of one profile once, in the constructor, and from then on only
 * rewrites its widgets from the values Connector publishes. A change of stage, restore status or
 * protection runs build(), which refreshes the whole page; a change of the statistics, the user's
 * address or a traffic history runs just the step for that part. Connector is shared by all
 * profiles, so profileActive() decides whether its stage, statistics and histories are shown here
 * or replaced by idle values. A press calls back into Connector, and the page changes only when
 * the observed values do.
 */
#include "screens/stats_screen.h"

#include <glib.h>
#include <gtkmm/scrolledwindow.h>

#include "connection/connector.h"
#include "connection/reconnector.h"
#include "core/text.h"
#include "screens/geo_place.h"
#include "screens/graph_painter.h"
#include "screens/stage_view.h"
#include "ui/neon_button.h"
#include "ui/neon_card.h"
#include "ui/neon_status_badge.h"
#include "ui/power_button.h"
#include "ui/scale_down.h"
#include "ui/text_style.h"
#include "ui/theme.h"
#include "ui/title_bar.h"

namespace qel {

namespace {

// Fixed-point text with a dot, whatever the user's locale says.
std::string fixed(double value, int decimals) {
    // The number format is itself built first: 2 decimals give "%.2f". Eight bytes hold that with
    // room for up to four digits of precision.
    char format[8];
    g_snprintf(format, sizeof format, "%%.%df", decimals);
    char buf[G_ASCII_DTOSTR_BUF_SIZE];
    // g_ascii_formatd() takes a format with one floating-point conversion and nothing else, so
    // units are appended by the callers.
    g_ascii_formatd(buf, sizeof buf, format, value);
    return buf;
}

// The alignment centres the label in its row, the justification centres the lines within the
// label. The same label is returned so that the call can stand inside pack_start().
Gtk::Label* centred(Gtk::Label& label) {
    label.set_halign(Gtk::ALIGN_CENTER);
    label.set_justify(Gtk::JUSTIFY_CENTER);
    return &label;
}

// A small filled dot with a caption, for the graph's legend.
Gtk::Widget* legend(Color color, const std::string& text) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* dot = Gtk::manage(new Gtk::Box());
    // Without this the row would stretch the dot to the height of the caption, and it would no
    // longer be round.
    dot->set_valign(Gtk::ALIGN_CENTER);
    setWidgetCss(*dot, "& { min-width: 8px; min-height: 8px; border-radius: 999px; background-color: " + color.css() +
                           "; box-shadow: 0 0 6px " + color.withOpacity(0.8).css() + "; }");
    box->pack_start(*dot, Gtk::PACK_SHRINK);
    box->pack_start(*makeLabel(text, TextStyle{.size = 12, .color = Neon::muted}), Gtk::PACK_SHRINK);
    return box;
}

}  // namespace

// The unit is chosen before rounding: 1536 gives "1.50 MB/s", while 1023.96 is still below the
// limit and reads "1024.0 KB/s".
std::string StatsScreen::fmtKb(double rate) {
    if (rate >= 1024) return fixed(rate / 1024, 2) + " MB/s";
    return fixed(rate, 1) + " KB/s";
}

// Bytes are turned into KB first and the limit is applied to that: 1536 bytes are 1.5 KB, 3145728
// bytes are 3072 KB and read "3.00 MB". Five GB read "5120.00 MB".
std::string StatsScreen::fmtTotal(std::int64_t bytes) {
    const double kb = double(bytes) / 1024;
    if (kb >= 1024) return fixed(kb / 1024, 2) + " MB";
    return fixed(kb, 1) + " KB";
}

// Returns the block with pointers to its labels, so that later updates set their text without
// rebuilding anything. The widgets are managed: the container they are packed into owns them, and
// the pointers hold only as long as it does. Without a sub text, Info::sub stays null and must not
// be written to.
StatsScreen::Info StatsScreen::infoBlock(const std::string& caption, const std::string& value, const std::string* sub,
                                         Color valueColor) {
    Info info;
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    auto* head = makeLabel(caption, TextStyle{.size = 11, .weight = 600, .color = Neon::muted, .letterSpacing = 2});
    head->set_halign(Gtk::ALIGN_START);
    box->pack_start(*head, Gtk::PACK_SHRINK);
    info.value = makeLabel(value, TextStyle{.size = 16, .weight = 700, .color = valueColor, .tabularFigures = true});
    box->pack_start(*Gtk::manage(new ScaleDown(info.value, Gtk::ALIGN_START)), Gtk::PACK_SHRINK);
    if (sub) {
        info.sub = makeLabel(*sub, TextStyle{.size = 12, .color = Neon::muted, .tabularFigures = true});
        box->pack_start(*Gtk::manage(new ScaleDown(info.sub, Gtk::ALIGN_START)), Gtk::PACK_SHRINK);
    }
    info.widget = box;
    return info;
}

// Creates the widgets from top to bottom, then subscribes, then calls build() for the first real
// values. The order matters: build() uses power_, badge_, placeCard_, place_, graph_ and the info
// blocks without a null check, so all of them must exist before an observer or build() runs.
StatsScreen::StatsScreen(Profile profile)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), profile_(std::move(profile)), stateColor_(Neon::primary) {
    get_style_context()->add_class("stats-screen");
    pack_start(*Gtk::manage(new TitleBar()), Gtk::PACK_SHRINK);

    auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
    // With no horizontal scrolling the page must fit the width it gets; only its height may exceed
    // the window.
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->set_vexpand(true);
    pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    column->set_margin_start(16);
    column->set_margin_end(16);
    column->set_margin_top(4);
    column->set_margin_bottom(24);
    scroll->add(*column);

    // 1. The profile's name.
    name_.set_text(profile_.name);
    name_.set_ellipsize(Pango::ELLIPSIZE_END);
    styleLabel(name_, TextStyle{.size = 18, .weight = 500, .color = Neon::muted});
    column->pack_start(*centred(name_), Gtk::PACK_SHRINK);

    // 2. The big power button.
    power_ = Gtk::manage(new PowerButton(150, 3, 64));
    power_->set_margin_top(22);
    power_->set_margin_bottom(22);
    column->pack_start(*power_, Gtk::PACK_SHRINK);

    // 3. The state text; 4. the badge; 5. the time connected.
    column->pack_start(*centred(state_), Gtk::PACK_SHRINK);
    restore_.set_justify(Gtk::JUSTIFY_CENTER);
    restore_.set_line_wrap(true);
    restore_.set_margin_top(8);
    // Keeps the show_all() below, or one from a parent, from revealing this line while it is
    // empty. build() alone decides whether it shows.
    restore_.set_no_show_all(true);
    column->pack_start(restore_, Gtk::PACK_SHRINK);
    badge_ = Gtk::manage(new NeonStatusBadge(false, true));
    auto* badge = Gtk::manage(new ScaleDown(badge_, Gtk::ALIGN_CENTER));
    badge->set_margin_top(14);
    column->pack_start(*badge, Gtk::PACK_SHRINK);
    styleLabel(elapsed_, TextStyle{.size = 18, .weight = 500, .color = Neon::muted, .tabularFigures = true});
    elapsed_.set_margin_top(10);
    // Holds at least 24 units of height even while the text is empty, which it is whenever this
    // profile is not connected.
    elapsed_.set_size_request(-1, 24);
    column->pack_start(*centred(elapsed_), Gtk::PACK_SHRINK);

    // 6. Where the node is.
    placeCard_ = Gtk::manage(new NeonCard(stateColor_, Insets::all(16)));
    place_ = Gtk::manage(
        new GeoPlace(GeoPlace::Inputs{Connector::parseServer(profile_.ovpn), profile_.geo, profile_.name, 64, true}));
    placeCard_->setChild(place_);
    placeCard_->set_margin_top(18);
    column->pack_start(*placeCard_, Gtk::PACK_SHRINK);

    // 7. The two addresses; 8. the two rates; side by side, equal in size.
    auto pair = [&](Gtk::Widget* left, Color leftColor, Gtk::Widget* right, Color rightColor) {
        auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
        // Both cards get the same width, however long the text in either one is.
        row->set_homogeneous(true);
        row->set_margin_top(12);
        auto* l = Gtk::manage(new NeonCard(leftColor, Insets::all(14)));
        l->setChild(left);
        auto* r = Gtk::manage(new NeonCard(rightColor, Insets::all(14)));
        r->setChild(right);
        row->pack_start(*l, Gtk::PACK_EXPAND_WIDGET);
        row->pack_start(*r, Gtk::PACK_EXPAND_WIDGET);
        column->pack_start(*row, Gtk::PACK_SHRINK);
    };
    realIp_ = infoBlock("YOUR IP", Connector::realIp.get());
    // The host from the profile stands here until the address lookup below answers.
    qelIp_ = infoBlock("QEL IP", Connector::serverHost(profile_.ovpn));
    pair(realIp_.widget, Neon::primary, qelIp_.widget, Neon::secondary);
    // Passing a third line is what makes infoBlock() create the sub label, and buildStats() relies
    // on down_.sub and up_.sub being there.
    const std::string zero = "Total " + fmtTotal(0);
    down_ = infoBlock("DOWNLOAD", fmtKb(0), &zero, Neon::primary);
    up_ = infoBlock("UPLOAD", fmtKb(0), &zero, Neon::upload);
    pair(down_.widget, Neon::primary, up_.widget, Neon::upload);

    // 9. The traffic of the last minute.
    auto* traffic = Gtk::manage(new NeonCard(Neon::primary, Insets::all(16)));
    traffic->set_margin_top(12);
    auto* trafficBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
    auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
    header->pack_start(
        *makeLabel("TRAFFIC", TextStyle{.size = 12, .weight = 600, .color = Neon::muted, .letterSpacing = 2}),
        Gtk::PACK_SHRINK);
    // Children packed at the end are placed from the right edge inwards, so the legend reads
    // "Down", then "Up".
    header->pack_end(*legend(Neon::upload, "Up"), Gtk::PACK_SHRINK);
    header->pack_end(*legend(Neon::primary, "Down"), Gtk::PACK_SHRINK);
    trafficBox->pack_start(*header, Gtk::PACK_SHRINK);
    graph_ = Gtk::manage(new GraphView(300, 150));
    graph_->set_hexpand(true);
    trafficBox->pack_start(*graph_, Gtk::PACK_SHRINK);
    traffic->setChild(trafficBox);
    column->pack_start(*traffic, Gtk::PACK_SHRINK);

    // The node's address when the lookup answers (shared with the card).
    auto ip = Connector::serverIp(profile_.ovpn);
    // The answer can come after the page is gone, so the token is checked before any member is
    // touched. A failed lookup and an empty address both show as "-".
    ip.then([this, alive = lifetime_.token(), ip] {
        if (!alive) return;
        std::string text = ip.failed() ? std::string() : ip.get();
        qelIp_.value->set_text(text.empty() ? "-" : text);
    });

    onStage_ = Connector::stage.observe([this](Stage) { build(); });
    onRestore_ = Connector::restoreStatus.observe([this](const std::string&) { build(); });
    // build() does not name the protection itself, but restoreLine() picks its sentence by it, so
    // the line under a restore has to be renewed when it changes.
    onProtection_ = Connector::protection.observe([this](LeakProtection) { build(); });
    onStats_ = Connector::stats.observe([this](const Stats&) { buildStats(); });
    onRealIp_ = Connector::realIp.observe([this](const std::string&) { buildRealIp(); });
    onDown_ = Connector::downHistory.observe([this](const std::vector<double>&) { buildGraph(); });
    onUp_ = Connector::upHistory.observe([this](const std::vector<double>&) { buildGraph(); });
    build();
    show_all();
}

std::string StatsScreen::stateText() const { return shownText(state_); }

// True when Connector's current connection concerns this profile. Without this check the page
// would show another profile's stage, rates and graph as its own.
bool StatsScreen::profileActive() const { return Connector::isActive(profile_); }

// Derives everything from the current values rather than from what an observer passes, so it can
// run at any time and in any order. If another profile is connected, active is false: both flags
// are false and the page reads "TAP TO CONNECT".
void StatsScreen::build() {
    const Stage stage = Connector::stage.get();
    const bool active = profileActive();
    const bool connected = active && stage == Stage::Connected;
    // Covers every stage between the two settled ones, disconnecting included.
    const bool busy = active && stage != Stage::Connected && stage != Stage::Disconnected;
    stateColor_ = connected ? Neon::connected : busy ? Neon::secondary : Neon::primary;

    power_->setColor(stateColor_);
    // A connect or a restore under way can be stopped; a stop cannot.
    power_->setOnPress(busy && stage == Stage::Disconnecting ? std::function<void()>() : [this] { press(); });
    // The same words serve screen readers and the tooltip, for example "Disconnect" followed by
    // the profile's name.
    const std::string action = powerActionText(connected, busy) + " " + profile_.name;
    power_->get_accessible()->set_name(action);
    power_->set_tooltip_text(action);
    setStyledText(state_,
                  connected ? "CONNECTED"
                  : busy    ? upperText(stageText(stage))
                            : "TAP TO CONNECT",
                  TextStyle{.size = 16, .weight = 800, .color = stateColor_, .letterSpacing = 3});
    // The qualifier is needed: inside the class the plain name finds the member restoreText(),
    // which reads the label this step is about to fill.
    const std::string restoring = qel::restoreText(profile_);
    // The status can also be text left when no restore is under way. It then stands alone in
    // another colour, without the second line about traffic in the meantime.
    const bool underWay = Reconnector::underWay(restoring);
    setStyledText(restore_, underWay ? restoring + "\n" + restoreLine() : restoring,
                  TextStyle{.size = 13, .weight = 500, .color = underWay ? Neon::secondary : Neon::notConnected});
    restore_.set_visible(!restoring.empty());
    badge_->setConnected(connected);
    placeCard_->setColor(stateColor_);
    place_->update(GeoPlace::Inputs{Connector::parseServer(profile_.ovpn), profile_.geo, profile_.name, 64, true});
    // A change of stage can also change which profile is active, so the parts that depend on it
    // are renewed here and not left to their own observers.
    buildStats();
    buildRealIp();
    buildGraph();
}

// For a profile that is not active a default Stats is shown in place of the shared one. The rates
// and totals follow the active profile in any stage, the elapsed time only while it is connected.
void StatsScreen::buildStats() {
    const bool active = profileActive();
    const bool connected = active && Connector::stage.get() == Stage::Connected;
    const Stats stats = active ? Connector::stats.get() : Stats{};
    elapsed_.set_text(connected ? stats.duration : "");
    down_.value->set_text(fmtKb(stats.downRate));
    down_.sub->set_text("Total " + fmtTotal(stats.bytesIn));
    up_.value->set_text(fmtKb(stats.upRate));
    up_.sub->set_text("Total " + fmtTotal(stats.bytesOut));
}

// Not tied to profileActive(): the user's own address is shown whichever profile is in use.
void StatsScreen::buildRealIp() { realIp_.value->set_text(Connector::realIp.get()); }

// Either history's observer ends up here, and both series are always handed over together. An
// inactive profile gets two empty ones, which removes what was drawn while it was active.
void StatsScreen::buildGraph() {
    if (profileActive())
        graph_->setSeries(Connector::downHistory.get(), Connector::upHistory.get());
    else
        graph_->setSeries({}, {});
}

// The label's visibility is the test, as build() hides it exactly when there is nothing to say.
std::string StatsScreen::restoreText() const { return restore_.is_visible() ? shownText(restore_) : ""; }

// Reads the stage anew, since it may differ from the one build() last saw. A connected or
// connecting profile is disconnected, and so is one being restored, even if the stage is
// Disconnected at that moment. While this profile is disconnecting a press does nothing. In the
// remaining cases, such as another profile being connected, it starts a connect to this one.
void StatsScreen::press() {
    const Stage stage = Connector::stage.get();
    const bool connected = profileActive() && stage == Stage::Connected;
    const bool busy = profileActive() && stage == Stage::Connecting;
    const std::string restoring = qel::restoreText(profile_);
    if (connected || busy || Reconnector::underWay(restoring))
        Connector::disconnect();  // also stops a connect or a restore under way
    else if (!(profileActive() && stage == Stage::Disconnecting))
        spawn(Connector::connect(profile_));
}

}  // namespace qel
