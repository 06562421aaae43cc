/*
 * Redraws the tray icon, title and menu as a whole from the connector's current state. Changes of
 * the stage, the restore status and the leak protection all lead to the same redraw, so no event
 * has to know what the others drew. Choosing Connect fetches the last used profile, redraws around
 * the fetch, and connects only if the stage still reads disconnected.
 */
#include "connection/tray_menu.h"

#include "connection/connector.h"
#include "connection/profile_fetch.h"

namespace qel {

TrayMenu::TrayMenu(StatusNotifier& tray, Actions actions) : tray_(tray), actions_(std::move(actions)) {
    if (!actions_.profiles) actions_.profiles = fetchProfile;
    tray_.onActivate = [this] {
        if (actions_.showWindow) actions_.showWindow();
    };
    stageWatch_ = Connector::stage.observe([this](Stage) { update(); });
    restoreWatch_ = Connector::restoreStatus.observe([this](const std::string&) { update(); });
    protectionWatch_ = Connector::protection.observe([this](LeakProtection) { update(); });
    update();
}

void TrayMenu::update() {
    // Overwritten only by another active profile, so the menu can still offer "Connect to" the
    // last one once nothing is active.
    if (auto active = Connector::activeProfile()) last_ = active;
    const Stage stage = Connector::stage();
    const std::string name = last_ ? last_->name : "";
    // A restore holds the block: between OpenVPN's runs the stage reads
    // "disconnected", yet there is a session to end.
    const bool blocked =
        Connector::protection() == LeakProtection::Active && Reconnector::underWay(Connector::restoreStatus());
    switch (stage) {
        case Stage::Connected:
            tray_.setIcon(kConnectedIcon);
            tray_.setTitle("TAVRIO QEL: connected to " + name);
            break;
        case Stage::Connecting:
            tray_.setIcon(kBusyIcon);
            tray_.setTitle("TAVRIO QEL: connecting to " + name + "…");
            break;
        case Stage::Disconnecting:
        case Stage::Disconnected:
            tray_.setIcon(stage == Stage::Disconnecting ? kBusyIcon : kIdleIcon);
            tray_.setTitle("TAVRIO QEL: disconnected");
            break;
    }

    // Must come after the switch, whose icon and title it replaces: a blocked session at stage
    // Disconnected would otherwise look idle.
    if (blocked) {
        tray_.setIcon(kBusyIcon);
        tray_.setTitle("TAVRIO QEL: " + std::string(kTrafficBlocked));
    }

    std::vector<StatusNotifier::Item> items;
    if (blocked) items.push_back({std::string(kTrafficBlocked), false, {}});
    if (stage == Stage::Disconnected && !blocked) {
        // Greyed out until a profile has been used, and during a fetch so that a second click
        // starts no second one.
        const bool can = last_ && !fetching_;
        items.push_back({last_ ? "Connect to " + last_->name : "Connect", can, [this] { spawn(connectLast()); }});
    } else {
        items.push_back({"Disconnect", stage != Stage::Disconnecting, [] { Connector::disconnect(); }});
    }
    items.push_back({"", false, {}});
    items.push_back({"Show window", true, [this] {
                         if (actions_.showWindow) actions_.showWindow();
                     }});
    items.push_back({"Quit", true, [this] {
                         if (actions_.quit) actions_.quit();
                     }});
    tray_.setMenu(std::move(items));
}

Task<void> TrayMenu::connectLast() {
    if (!last_ || fetching_) co_return;
    auto alive = lifetime_.token();
    fetching_ = true;
    update();
    auto profile = co_await actions_.profiles(*last_);
    // The menu may have been destroyed during the fetch, so no member may be touched before this
    // check.
    if (!alive) co_return;
    fetching_ = false;
    update();
    // The stage is read again because a connection may have been started elsewhere during the
    // fetch.
    if (profile && Connector::stage() == Stage::Disconnected) co_await Connector::connect(*profile);
}

}  // namespace qel
