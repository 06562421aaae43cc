#pragma once
// The renewal offer of a node that the service marks as not active (an
// ended trial, an expired or paused node), and the road to the site's order
// page that renews it.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <string>

#include "service/profile.h"

namespace qel {

class NeonButton;

// The node's state as the service names it, trimmed and lower-cased; "" when
// the service sent none.
std::string statusKey(const Profile& profile);

class RenewDialog : public Gtk::Box {
public:
    explicit RenewDialog(Profile profile);

    struct Text {
        std::string title;
        std::string body;
        std::string button;
    };
    // The three variants: a trial, an expired node, a node in another state.
    static Text text(const Profile& profile);

    std::string titleText() const { return title_.get_text(); }
    std::string bodyText() const { return body_.get_text(); }
    NeonButton& mainButton() { return *main_; }
    Gtk::Button& laterButton() { return *later_; }

private:
    void order();

    Profile profile_;
    Gtk::Label title_;
    Gtk::Label body_;
    Gtk::Button* later_;
    NeonButton* main_;
};

// Shows the renewal dialog over the window that holds context.
void showRenew(const Gtk::Widget& context, const Profile& profile);

// The site page that renews a profile's node, and its title.
struct OrderPage {
    std::string title;
    std::string path;
};
OrderPage orderPage(const Profile& profile);

// Opens the order page full-screen over the page stack that holds context;
// the profiles are reloaded when it closes.
void openOrder(const Gtk::Widget& context, const Profile& profile);

}  // namespace qel
