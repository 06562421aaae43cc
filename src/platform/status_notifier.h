#pragma once
// A status icon in the desktop's tray through StatusNotifierItem
// (org.kde.StatusNotifierItem) with its menu through com.canonical.dbusmenu,
// both plain D-Bus on the session bus. KDE and XFCE show it natively, GNOME
// with the AppIndicator extension. Whether any tray shows it at all is
// hostAvailable: a StatusNotifierWatcher runs and reports a registered host.
//
// The item registers itself with the watcher whenever one appears.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "core/gobject_ptr.h"
#include "core/observable.h"

namespace qel {

class StatusNotifier {
public:
    struct Item {
        std::string label;  // empty: a separator
        bool enabled = true;
        std::function<void()> onClick;
    };

    // id: the application's id (the SNI "Id" property).
    explicit StatusNotifier(std::string id);
    ~StatusNotifier();
    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;

    // An icon name of the desktop's icon theme.
    void setIcon(const std::string& iconName);
    // Title and tooltip text.
    void setTitle(const std::string& title);
    // The menu replaces the previous one; items get ids 1, 2, ... in order.
    void setMenu(std::vector<Item> items);
    // A click on the icon itself.
    std::function<void()> onActivate;

    // A tray host is there to show the icon.
    Observable<bool> hostAvailable{false};

    // The item's D-Bus name once owned, "" before.
    const std::string& busName() const { return busName_; }

private:
    static void onBusAcquired(GDBusConnection* connection, const gchar* name, gpointer self);
    static void onWatcherAppeared(GDBusConnection* connection, const gchar* name, const gchar* owner, gpointer self);
    static void onWatcherVanished(GDBusConnection* connection, const gchar* name, gpointer self);
    static void onWatcherSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant*, gpointer self);

    static void itemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* itemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                  GError** error, gpointer self);
    static void menuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* menuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                  GError** error, gpointer self);

    void registerWithWatcher();
    void readHost();
    void emitItemSignal(const char* name, GVariant* parameters);
    GVariant* toolTip() const;
    GVariant* layout() const;
    GVariant* itemProperties(int id) const;
    std::function<void()> actionOf(int id) const;
    void click(int id);

    std::string id_;
    std::string busName_;
    std::string pendingName_;
    std::string icon_ = "network-vpn-disconnected-symbolic";
    std::string title_;
    std::vector<Item> items_;
    unsigned revision_ = 1;

    GObjectPtr<GDBusConnection> connection_;
    guint ownerId_ = 0;
    guint watchId_ = 0;
    guint itemObject_ = 0;
    guint menuObject_ = 0;
    guint hostSignal_ = 0;
    GObjectPtr<GCancellable> cancel_;
};

}  // namespace qel
