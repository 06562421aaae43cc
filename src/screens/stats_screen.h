#pragma once
// The statistics page of one profile, opened from its connect card: the big
// power button, the connection's state, the time connected, where the node
// is, the user's own and the node's addresses, the rates with their totals,
// and the traffic of the last minute. It holds no state of its own: it
// follows the connection controller's values.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <cstdint>
#include <string>

#include "connection/stats.h"
#include "core/lifetime.h"
#include "core/observable.h"
#include "ui/color.h"
#include "service/profile.h"

namespace qel {

class GeoPlace;
class GraphView;
class NeonCard;
class NeonStatusBadge;
class PowerButton;

class StatsScreen : public Gtk::Box {
public:
    explicit StatsScreen(Profile profile);

    // A rate in KB/s: "12.3 KB/s" below 1024, else "1.50 MB/s".
    static std::string fmtKb(double rate);
    // A byte count: "1.5 KB" below 1024 KB, else "3.00 MB" (no larger unit).
    static std::string fmtTotal(std::int64_t bytes);

    // What is on screen, for tests.
    const Profile& profile() const { return _profile; }
    Color stateColor() const { return _stateColor; }
    std::string stateText() const;
    std::string elapsedText() const { return _elapsed.get_text(); }
    std::string realIpText() const { return _realIp.value->get_text(); }
    std::string qelIpText() const { return _qelIp.value->get_text(); }
    std::string downText() const { return _down.value->get_text(); }
    std::string downTotalText() const { return _down.sub->get_text(); }
    std::string upText() const { return _up.value->get_text(); }
    std::string upTotalText() const { return _up.sub->get_text(); }
    PowerButton& powerButton() { return *_power; }
    NeonStatusBadge& badge() { return *_badge; }
    GraphView& graph() { return *_graph; }
    GeoPlace& place() { return *_place; }

private:
    // An info block: caption, value, optional smaller third line.
    struct Info {
        Gtk::Widget* widget = nullptr;
        Gtk::Label* value = nullptr;
        Gtk::Label* sub = nullptr;
    };
    static Info _info(const std::string& caption, const std::string& value, const std::string* sub = nullptr,
                      Color valueColor = Color::hex(0xFFFFFF));

    bool _active() const;
    // Everything that follows the stage; then the parts below.
    void _build();
    void _buildStats();
    void _buildRealIp();
    void _buildGraph();
    void _press();

    Profile _profile;
    Color _stateColor;

    PowerButton* _power;
    Gtk::Label _name;
    Gtk::Label _state;
    NeonStatusBadge* _badge;
    Gtk::Label _elapsed;
    NeonCard* _placeCard;
    GeoPlace* _place;
    Info _realIp;
    Info _qelIp;
    Info _down;
    Info _up;
    GraphView* _graph;

    Subscription _onStage;
    Subscription _onStats;
    Subscription _onRealIp;
    Subscription _onDown;
    Subscription _onUp;
    Lifetime _lifetime;
};

}  // namespace qel
