#pragma once
// The tray icon's face of the connection: the stage as its icon, the node's
// name in its title, and a menu with Connect/Disconnect of the last used
// profile, Show window and Quit. Connect fetches that profile afresh. While a
// restore holds the block outside the tunnel, title and menu say so and
// Disconnect ends it.

#include <functional>
#include <optional>
#include <string>

#include "connection/reconnector.h"
#include "core/lifetime.h"
#include "core/observable.h"
#include "core/stage.h"
#include "platform/status_notifier.h"

namespace qel {

class TrayMenu {
public:
    struct Actions {
        std::function<void()> showWindow;
        // The program's quit, which stops OpenVPN first (ExitHooks).
        std::function<void()> quit;
        // Defaults to fetchProfile.
        Reconnector::ProfileSource profiles;
    };

    TrayMenu(StatusNotifier& tray, Actions actions);
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    static constexpr const char* kIdleIcon = "network-vpn-disconnected-symbolic";
    static constexpr const char* kBusyIcon = "network-vpn-acquiring-symbolic";
    static constexpr const char* kConnectedIcon = "network-vpn-symbolic";

private:
    void update();
    Task<void> connectLast();

    StatusNotifier& tray_;
    Actions actions_;
    Lifetime lifetime_;
    std::optional<ProfileKey> last_;
    bool fetching_ = false;
    Subscription stageWatch_;
    Subscription restoreWatch_;
    Subscription protectionWatch_;
};

}  // namespace qel
