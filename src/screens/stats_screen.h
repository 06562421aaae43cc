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
#include "service/profile.h"
#include "ui/color.h"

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
    const Profile& profile() const { return profile_; }
    Color stateColor() const { return stateColor_; }
    std::string stateText() const;
    // What restoring this profile's dropped tunnel is doing, "" when nothing.
    std::string restoreText() const;
    std::string elapsedText() const { return elapsed_.get_text(); }
    std::string realIpText() const { return realIp_.value->get_text(); }
    std::string qelIpText() const { return qelIp_.value->get_text(); }
    std::string downText() const { return down_.value->get_text(); }
    std::string downTotalText() const { return down_.sub->get_text(); }
    std::string upText() const { return up_.value->get_text(); }
    std::string upTotalText() const { return up_.sub->get_text(); }
    PowerButton& powerButton() { return *power_; }
    NeonStatusBadge& badge() { return *badge_; }
    GraphView& graph() { return *graph_; }
    GeoPlace& place() { return *place_; }

private:
    // An info block: caption, value, optional smaller third line.
    struct Info {
        Gtk::Widget* widget = nullptr;
        Gtk::Label* value = nullptr;
        Gtk::Label* sub = nullptr;
    };
    static Info infoBlock(const std::string& caption, const std::string& value, const std::string* sub = nullptr,
                          Color valueColor = Color::hex(0xFFFFFF));

    bool profileActive() const;
    // Everything that follows the stage; then the parts below.
    void build();
    void buildStats();
    void buildRealIp();
    void buildGraph();
    void press();

    Profile profile_;
    Color stateColor_;

    PowerButton* power_;
    Gtk::Label name_;
    Gtk::Label state_;
    Gtk::Label restore_;
    NeonStatusBadge* badge_;
    Gtk::Label elapsed_;
    NeonCard* placeCard_;
    GeoPlace* place_;
    Info realIp_;
    Info qelIp_;
    Info down_;
    Info up_;
    GraphView* graph_;

    Subscription onStage_;
    Subscription onRestore_;
    Subscription onProtection_;
    Subscription onStats_;
    Subscription onRealIp_;
    Subscription onDown_;
    Subscription onUp_;
    Lifetime lifetime_;
};

}  // namespace qel
