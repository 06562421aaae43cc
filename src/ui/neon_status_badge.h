#pragma once
// The connection badge: a glowing pill reading CONNECTED in green or
// NOT CONNECTED in red-pink, with a glowing dot. The connect card uses the
// small one, the statistics screen the large one.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

#include "ui/color.h"

namespace qel {

class NeonStatusBadge : public Gtk::Box {
public:
    NeonStatusBadge(bool connected, bool large);

    void setConnected(bool connected);
    bool connected() const { return connected_; }
    bool large() const { return large_; }
    Color color() const;
    std::string text() const;

private:
    void restyle();

    bool connected_;
    bool large_;
    Gtk::Box dot_;
    Gtk::Label label_;
};

}  // namespace qel
