#include "platform/sleep_watch.h"

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/gobject_ptr.h"

namespace qel {

namespace {

// The one watch of the process while anybody listens: a connection of its
// own to the system bus (the shared one would end the process when the bus
// goes away) and the subscription to logind's signal.
struct Watch {
    GObjectPtr<GCancellable> connecting = adopt(g_cancellable_new());
    GObjectPtr<GDBusConnection> bus;
    guint signalId = 0;
    bool matching = false;  // the bus has taken the subscription's match rule
    std::map<std::uint64_t, std::function<void()>> listeners;
    std::uint64_t nextId = 1;

    ~Watch() {
        g_cancellable_cancel(connecting.get());
        if (!bus) return;
        if (signalId) g_dbus_connection_signal_unsubscribe(bus.get(), signalId);
        g_dbus_connection_close(bus.get(), nullptr, nullptr, nullptr);
    }

    // Listeners may subscribe or unsubscribe while being told; those gone
    // are not called any more.
    void woke() {
        std::vector<std::uint64_t> ids;
        for (auto& [id, fn] : listeners) ids.push_back(id);
        for (auto id : ids) {
            auto it = listeners.find(id);
            if (it == listeners.end()) continue;
            auto fn = it->second;
            fn();
        }
    }
};

using WeakWatch = std::weak_ptr<Watch>;

WeakWatch& current() {
    static WeakWatch watch;
    return watch;
}

void onSignal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
              gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean sleeping = TRUE;
    g_variant_get(parameters, "(b)", &sleeping);
    if (sleeping) return;
    // The watch holds itself while the listeners run: one of them may drop
    // the last subscription.
    if (auto watch = static_cast<WeakWatch*>(data)->lock()) watch->woke();
}

void onMatching(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<WeakWatch> weak(static_cast<WeakWatch*>(data));
    GError* error = nullptr;
    GPtr<GVariant, g_variant_unref> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
    GErrorPtr failed(error);
    if (auto watch = weak->lock(); watch && reply) watch->matching = true;
}

void onConnected(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<WeakWatch> weak(static_cast<WeakWatch*>(data));
    GError* error = nullptr;
    auto bus = adopt(g_dbus_connection_new_for_address_finish(result, &error));
    GErrorPtr failed(error);
    auto watch = weak->lock();
    if (!bus || !watch) return;
    watch->bus = bus;
    // The bus delivers the signal only from the name's owner, so another
    // program cannot fake a wake-up by sending the same signal.
    watch->signalId = g_dbus_connection_signal_subscribe(bus.get(), SleepWatch::kLogind, SleepWatch::kManagerInterface,
                                                         SleepWatch::kSignal, SleepWatch::kManagerPath, nullptr,
                                                         G_DBUS_SIGNAL_FLAGS_NONE, onSignal, new WeakWatch(watch),
                                                         [](gpointer p) { delete static_cast<WeakWatch*>(p); });
    // The match rule goes to the bus without a reply; the bus answers a
    // call of the same connection only after it has taken the rule.
    g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                           nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, watch->connecting.get(),
                           onMatching, new WeakWatch(watch));
}

std::shared_ptr<Watch> start() {
    auto watch = std::make_shared<Watch>();
    // For the system bus this reads DBUS_SYSTEM_BUS_ADDRESS or gives the
    // well-known socket path; it does no I/O.
    GError* error = nullptr;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
    GErrorPtr failed(error);
    if (!address) return watch;
    g_dbus_connection_new_for_address(address.get(),
                                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, watch->connecting.get(), onConnected, new WeakWatch(watch));
    return watch;
}

}  // namespace

Subscription SleepWatch::onWake(std::function<void()> fn) {
    auto watch = current().lock();
    if (!watch) {
        watch = start();
        current() = watch;
    }
    const auto id = watch->nextId++;
    watch->listeners.emplace(id, std::move(fn));
    // Each subscription holds the watch; the last one dropped ends it.
    return Subscription([watch, id]() mutable {
        watch->listeners.erase(id);
        watch.reset();
    });
}

bool SleepWatch::listening() {
    auto watch = current().lock();
    return watch && watch->matching;
}

}  // namespace qel
