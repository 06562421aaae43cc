#include "screens/stats_screen.h"

#include <glib.h>
#include <gtkmm/scrolledwindow.h>

#include "connection/connector.h"
#include "screens/geo_place.h"
#include "screens/graph_painter.h"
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
    char format[8];
    g_snprintf(format, sizeof format, "%%.%df", decimals);
    char buf[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_formatd(buf, sizeof buf, format, value);
    return buf;
}

Gtk::Label* centred(Gtk::Label& label) {
    label.set_halign(Gtk::ALIGN_CENTER);
    label.set_justify(Gtk::JUSTIFY_CENTER);
    return &label;
}

// A small filled dot with a caption, for the graph's legend.
Gtk::Widget* legend(Color color, const std::string& text) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* dot = Gtk::manage(new Gtk::Box());
    dot->set_valign(Gtk::ALIGN_CENTER);
    setWidgetCss(*dot, "& { min-width: 8px; min-height: 8px; border-radius: 999px; background-color: " + color.css() +
                           "; box-shadow: 0 0 6px " + color.withOpacity(0.8).css() + "; }");
    box->pack_start(*dot, Gtk::PACK_SHRINK);
    box->pack_start(*makeLabel(text, TextStyle{.size = 12, .color = Neon::muted}), Gtk::PACK_SHRINK);
    return box;
}

}  // namespace

std::string StatsScreen::fmtKb(double rate) {
    if (rate >= 1024) return fixed(rate / 1024, 2) + " MB/s";
    return fixed(rate, 1) + " KB/s";
}

std::string StatsScreen::fmtTotal(std::int64_t bytes) {
    const double kb = double(bytes) / 1024;
    if (kb >= 1024) return fixed(kb / 1024, 2) + " MB";
    return fixed(kb, 1) + " KB";
}

StatsScreen::Info StatsScreen::_info(const std::string& caption, const std::string& value, const std::string* sub,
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

StatsScreen::StatsScreen(Profile profile)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _profile(std::move(profile)), _stateColor(Neon::primary) {
    get_style_context()->add_class("stats-screen");
    pack_start(*Gtk::manage(new TitleBar()), Gtk::PACK_SHRINK);

    auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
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
    _name.set_text(_profile.name);
    _name.set_ellipsize(Pango::ELLIPSIZE_END);
    styleLabel(_name, TextStyle{.size = 18, .weight = 500, .color = Neon::muted});
    column->pack_start(*centred(_name), Gtk::PACK_SHRINK);

    // 2. The big power button.
    _power = Gtk::manage(new PowerButton(150, 3, 64));
    _power->set_margin_top(22);
    _power->set_margin_bottom(22);
    column->pack_start(*_power, Gtk::PACK_SHRINK);

    // 3. The state text; 4. the badge; 5. the time connected.
    column->pack_start(*centred(_state), Gtk::PACK_SHRINK);
    _badge = Gtk::manage(new NeonStatusBadge(false, true));
    auto* badge = Gtk::manage(new ScaleDown(_badge, Gtk::ALIGN_CENTER));
    badge->set_margin_top(14);
    column->pack_start(*badge, Gtk::PACK_SHRINK);
    styleLabel(_elapsed, TextStyle{.size = 18, .weight = 500, .color = Neon::muted, .tabularFigures = true});
    _elapsed.set_margin_top(10);
    _elapsed.set_size_request(-1, 24);
    column->pack_start(*centred(_elapsed), Gtk::PACK_SHRINK);

    // 6. Where the node is.
    _placeCard = Gtk::manage(new NeonCard(_stateColor, Insets::all(16)));
    _place = Gtk::manage(
        new GeoPlace(GeoPlace::Inputs{Connector::parseServer(_profile.ovpn), _profile.geo, _profile.name, 64, true}));
    _placeCard->setChild(_place);
    _placeCard->set_margin_top(18);
    column->pack_start(*_placeCard, Gtk::PACK_SHRINK);

    // 7. The two addresses; 8. the two rates; side by side, equal in size.
    auto pair = [&](Gtk::Widget* left, Color leftColor, Gtk::Widget* right, Color rightColor) {
        auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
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
    _realIp = _info("YOUR IP", Connector::realIp.get());
    _qelIp = _info("QEL IP", Connector::serverHost(_profile.ovpn));
    pair(_realIp.widget, Neon::primary, _qelIp.widget, Neon::secondary);
    const std::string zero = "Total " + fmtTotal(0);
    _down = _info("DOWNLOAD", fmtKb(0), &zero, Neon::primary);
    _up = _info("UPLOAD", fmtKb(0), &zero, Neon::upload);
    pair(_down.widget, Neon::primary, _up.widget, Neon::upload);

    // 9. The traffic of the last minute.
    auto* traffic = Gtk::manage(new NeonCard(Neon::primary, Insets::all(16)));
    traffic->set_margin_top(12);
    auto* trafficBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
    auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
    header->pack_start(
        *makeLabel("TRAFFIC", TextStyle{.size = 12, .weight = 600, .color = Neon::muted, .letterSpacing = 2}),
        Gtk::PACK_SHRINK);
    header->pack_end(*legend(Neon::upload, "Up"), Gtk::PACK_SHRINK);
    header->pack_end(*legend(Neon::primary, "Down"), Gtk::PACK_SHRINK);
    trafficBox->pack_start(*header, Gtk::PACK_SHRINK);
    _graph = Gtk::manage(new GraphView(300, 150));
    _graph->set_hexpand(true);
    trafficBox->pack_start(*_graph, Gtk::PACK_SHRINK);
    traffic->setChild(trafficBox);
    column->pack_start(*traffic, Gtk::PACK_SHRINK);

    // The node's address when the lookup answers (shared with the card).
    auto ip = Connector::serverIp(_profile.ovpn);
    ip.then([this, alive = _lifetime.token(), ip] {
        if (!alive) return;
        std::string text = ip.failed() ? std::string() : ip.get();
        _qelIp.value->set_text(text.empty() ? "-" : text);
    });

    _onStage = Connector::stage.observe([this](const std::string&) { _build(); });
    _onStats = Connector::stats.observe([this](const Stats&) { _buildStats(); });
    _onRealIp = Connector::realIp.observe([this](const std::string&) { _buildRealIp(); });
    _onDown = Connector::downHistory.observe([this](const std::vector<double>&) { _buildGraph(); });
    _onUp = Connector::upHistory.observe([this](const std::vector<double>&) { _buildGraph(); });
    _build();
    show_all();
}

std::string StatsScreen::stateText() const { return shownText(_state); }

bool StatsScreen::_active() const { return Connector::isActive(_profile); }

void StatsScreen::_build() {
    const std::string& stage = Connector::stage.get();
    const bool active = _active();
    const bool connected = active && stage == "connected";
    const bool busy = active && stage != "connected" && stage != "disconnected";
    _stateColor = connected ? Neon::connected : busy ? Neon::secondary : Neon::primary;

    _power->setColor(_stateColor);
    _power->setOnPress(busy ? std::function<void()>() : [this] { _press(); });
    setStyledText(_state,
                  connected ? "CONNECTED"
                  : busy    ? upperText(stage)
                            : "TAP TO CONNECT",
                  TextStyle{.size = 16, .weight = 800, .color = _stateColor, .letterSpacing = 3});
    _badge->setConnected(connected);
    _placeCard->setColor(_stateColor);
    _place->update(GeoPlace::Inputs{Connector::parseServer(_profile.ovpn), _profile.geo, _profile.name, 64, true});
    _buildStats();
    _buildRealIp();
    _buildGraph();
}

void StatsScreen::_buildStats() {
    const bool active = _active();
    const bool connected = active && Connector::stage.get() == "connected";
    const Stats stats = active ? Connector::stats.get() : Stats{};
    _elapsed.set_text(connected ? stats.duration : "");
    _down.value->set_text(fmtKb(stats.downRate));
    _down.sub->set_text("Total " + fmtTotal(stats.bytesIn));
    _up.value->set_text(fmtKb(stats.upRate));
    _up.sub->set_text("Total " + fmtTotal(stats.bytesOut));
}

void StatsScreen::_buildRealIp() { _realIp.value->set_text(Connector::realIp.get()); }

void StatsScreen::_buildGraph() {
    if (_active())
        _graph->setSeries(Connector::downHistory.get(), Connector::upHistory.get());
    else
        _graph->setSeries({}, {});
}

void StatsScreen::_press() {
    const bool connected = _active() && Connector::stage.get() == "connected";
    if (connected)
        Connector::disconnect();
    else
        spawn(Connector::connect(_profile));
}

}  // namespace qel
