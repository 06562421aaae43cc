#pragma once
// The connect card of one profile, the main control of the application: a
// round power button connects or disconnects the profile (or offers renewal
// when the service marks the node as not active), and the card shows where
// the node is, a small live graph, the state, the traffic totals, the
// user's own address and the node's. A tap elsewhere on the card opens the
// statistics screen. It follows the connection controller's values; the one
// thing it keeps is the failure of its own last connect, shown until the
// next press.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <optional>
#include <string>

#include "core/lifetime.h"
#include "core/observable.h"
#include "screens/stage_view.h"
#include "service/profile.h"
#include "ui/color.h"
#include "ui/neon_card.h"

namespace qel {

class GeoPlace;
class GraphView;
class NeonStatusBadge;
class PowerButton;

class MiniConnectCard : public NeonCard {
public:
    explicit MiniConnectCard(Profile profile);

    // What the card derives from its profile and the controller's stage.
    struct Look {
        bool active = false;     // the controller's active profile
        bool connected = false;  // active and connected
        bool busy = false;       // active and connecting or disconnecting
        bool inactive = false;   // the service marks the node as not active
        bool blocked = false;    // inactive, and neither connected nor busy
        Color color;             // accent, status text and power button
        std::string status;      // "CONNECTED", "TRIAL ENDED", "ON-HOLD · 2025-01-31", ...
    };
    static Look look(const Profile& profile, const StageView& stage, bool active);

    // The notice shown once per connect when the engine left directives of
    // this profile out for safety. The card of the active profile also tells
    // once per connect that the node runs without leak protection.
    static std::string ignoredNotice(const std::vector<std::string>& directives);

    // What is on screen, for tests.
    const Profile& profile() const { return profile_; }
    const Look& shownLook() const { return look_; }
    std::string statusText() const;
    std::string totalsText() const;
    std::string realIpText() const { return realIp_->get_text(); }
    std::string qelIpText() const { return qelIp_->get_text(); }
    // "Waiting for permission…" under the state while the password prompt
    // keeps the connect waiting, "" otherwise.
    std::string waitingText() const;
    // The failure of this card's last connect, "" when none is shown.
    std::string failureText() const;
    // What restoring this card's dropped tunnel is doing, "" when nothing.
    std::string restoreText() const;
    PowerButton& powerButton() { return *power_; }
    Gtk::Button& statsButton() { return statsButton_; }
    GraphView& graph() { return *graph_; }
    GeoPlace& place() { return *place_; }
    NeonStatusBadge& badge() { return *badge_; }
    Gtk::Label& nameLabel() { return name_; }

private:
    // Everything that follows the stage, then the parts that follow values of their own.
    void build();
    void buildTotals();
    void buildGraph();
    void buildFailure();
    void buildRestore();
    void onStage();
    void onError(const std::string& error);
    void onIgnored(const std::vector<std::string>& directives);
    // The power button's press and the tap elsewhere on the card.
    void press();
    void tap();
    Look currentLook() const;

    Profile profile_;
    Look look_;
    std::optional<std::string> failure_;

    GeoPlace* place_;
    Gtk::Button statsButton_;
    GraphView* graph_;
    PowerButton* power_;
    Gtk::Label status_;
    Gtk::Label name_;
    Gtk::Label* down_;
    Gtk::Label* up_;
    Gtk::Label* realIp_;
    NeonStatusBadge* badge_;
    Gtk::Label* qelIp_;
    Gtk::Label waiting_;
    Gtk::Box failureRow_;
    Gtk::Label failureLabel_;
    Gtk::Label restoreLabel_;

    Subscription onStage_;
    Subscription onStats_;
    Subscription onRealIp_;
    Subscription onDown_;
    Subscription onUp_;
    Subscription onError_;
    Subscription onIgnored_;
    Subscription onRestore_;
    Subscription onPermission_;
    Subscription onProtection_;
    Subscription onNotAvailable_;
    Lifetime lifetime_;
};

}  // namespace qel
