#pragma once
// The desktop around the connection, made once the window exists: the
// user's preferences, restoring the tunnel after drops, wake-ups and network
// changes, notices about the connection, the tray icon with its menu, and
// the start-at-login entry. Each part lives as long as this object.

#include <functional>
#include <memory>

#include "core/lifetime.h"
#include "core/signal.h"
#include "core/task.h"

namespace qel {

struct AppContext;
class Autostart;
class NetworkWatch;
class Notifier;
class Reconnector;
class StatusNotifier;
class TrayMenu;

class DesktopServices {
public:
    // showWindow and quit are the tray menu's "Show window" and "Quit";
    // context outlives this object, which keeps its trayHost in step.
    DesktopServices(AppContext& context, std::function<void()> showWindow, std::function<void()> quit);
    ~DesktopServices();
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

private:
    Task<void> start();

    AppContext& context_;
    std::function<void()> showWindow_;
    std::function<void()> quit_;
    std::unique_ptr<Reconnector> reconnector_;
    std::unique_ptr<Notifier> notifier_;
    std::unique_ptr<NetworkWatch> networkWatch_;
    Subscription woke_;
    std::unique_ptr<StatusNotifier> tray_;
    std::unique_ptr<TrayMenu> trayMenu_;
    Subscription trayHost_;
    std::unique_ptr<Autostart> autostart_;
    Lifetime lifetime_;
};

}  // namespace qel
