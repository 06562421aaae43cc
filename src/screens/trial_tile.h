#pragma once
// One location of the trial picker: its flag (or a spinner while its trial
// node is being set up), its name and, while busy, "Setting up...". The
// place behind the flag is fixed when the tile is made: the location's own
// when the service sent one, else one lookup of the location's address.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>

#include "core/lifetime.h"
#include "service/geo_info.h"
#include "service/trial_offer.h"
#include "ui/color.h"

namespace qel {

class FlagBadge;
class NeonSpinner;

class TrialTile : public Gtk::Button {
public:
    explicit TrialTile(TrialLocation location);

    // busy: this location's trial node is being set up. onTap: the action
    // of a press, none while any pick runs.
    void update(bool busy, std::function<void()> onTap);

    const TrialLocation& location() const { return location_; }
    bool busy() const { return busy_; }
    bool hasAction() const { return bool(onTap_); }
    Color accent() const;
    // The place the flag shows, none while it is not known.
    const std::optional<GeoInfo>& place() const { return place_; }
    FlagBadge& flag() { return *flag_; }

protected:
    void on_clicked() override;

private:
    void restyle();

    TrialLocation location_;
    bool busy_ = false;
    std::function<void()> onTap_;
    std::optional<GeoInfo> place_;

    Gtk::Box content_;
    Gtk::Box top_;
    FlagBadge* flag_;
    NeonSpinner* spinner_;
    Gtk::Label name_;
    Gtk::Label settingUp_;
    Lifetime lifetime_;
};

}  // namespace qel
