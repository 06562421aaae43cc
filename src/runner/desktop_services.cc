#include "desktop_services.h"

#include "connection/notifier.h"
#include "connection/profile_fetch.h"
#include "connection/reconnector.h"
#include "connection/tray_menu.h"
#include "core/preferences.h"
#include "geo/geo.h"
#include "platform/autostart.h"
#include "platform/network_watch.h"
#include "platform/sleep_watch.h"
#include "platform/status_notifier.h"
#include "screens/app_context.h"

namespace qel {

namespace {

// "City, Country" of a server for the connected notice; "" when unknown.
Task<std::string> placeOf(std::string server) {
    auto place = co_await Geo::lookup(std::move(server));
    if (!place) co_return "";
    co_return place->city.empty() ? place->country : place->city + ", " + place->country;
}

}  // namespace

DesktopServices::DesktopServices(AppContext& context, std::function<void()> showWindow, std::function<void()> quit)
    : context_(context), showWindow_(std::move(showWindow)), quit_(std::move(quit)) {
    spawn(start());
}

DesktopServices::~DesktopServices() { context_.trayHost.set(false); }

Task<void> DesktopServices::start() {
    // The preferences decide what the parts below do, so they come first;
    // the file is read off the main loop's turn, never before the first frame.
    auto alive = lifetime_.token();
    co_await alive.bind(Preferences::load());

    reconnector_ = std::make_unique<Reconnector>([] { return Preferences::reconnect.get(); }, fetchProfile);
    notifier_ = std::make_unique<Notifier>(
        *reconnector_, [] { return Preferences::notifications.get(); }, Notifier::applicationSender(), placeOf);
    networkWatch_ = std::make_unique<NetworkWatch>([this](bool up) { reconnector_->networkChanged(up); });
    woke_ = SleepWatch::onWake([this] { reconnector_->wokeUp(); });

    tray_ = std::make_unique<StatusNotifier>("com.tavrio.qel_app");
    trayMenu_ = std::make_unique<TrayMenu>(*tray_, TrayMenu::Actions{showWindow_, quit_, fetchProfile});
    tray_->onActivate = showWindow_;
    context_.trayHost.set(tray_->hostAvailable.get());
    trayHost_ = tray_->hostAvailable.observe([this](const bool& shown) { context_.trayHost.set(shown); });

    autostart_ = std::make_unique<Autostart>(Autostart::currentProgram());
}

}  // namespace qel
