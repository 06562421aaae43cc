/*
 * Exports a StatusNotifierWatcher object on a given bus connection and claims its well-known name.
 * Calls and property reads arrive through GDBus on the main loop and land in the instance passed
 * as user data, which stores registrations and holds the host flag. The constructor runs the loop
 * itself until the name is granted, and hostArrives later flips the flag and announces it.
 */
#include "support/fake_tray_watcher.h"

#include <stdexcept>

#include "support/loop.h"

namespace qel::test {

namespace {

// GDBus checks incoming calls against this description, so the method callback can unpack its one
// string without testing the method name or argument type.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

}  // namespace

// The connection is kept without taking a reference, so the caller must hold it until the
// destructor has run.
FakeTrayWatcher::FakeTrayWatcher(GDBusConnection* connection, bool hostRegistered)
    : connection_(connection), hostRegistered_(hostRegistered) {
    // Parsed once and shared by all instances, which is why the callbacks find their object
    // through the data pointer.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable table{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            // The string is borrowed from the call's parameters and copied here. Repeated
            // registrations are kept as separate entries.
            static_cast<FakeTrayWatcher*>(data)->registered_.push_back(service);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
           gpointer data) -> GVariant* {
            if (std::string(property) == "ProtocolVersion") return g_variant_new_int32(0);
            return g_variant_new_boolean(static_cast<FakeTrayWatcher*>(data)->hostRegistered_);
        },
        nullptr,
        {}};
    // The object goes up before the name is claimed, so a client that reacts to the name appearing
    // already finds it.
    object_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info->interfaces[0], &table,
                                                this, nullptr, nullptr);
    bool owned = false;
    auto ownedCb = [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; };
    name_ = g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                         ownedCb, nullptr, &owned, nullptr);
    // If another process holds the name, the request waits in the bus's queue, owned stays false
    // and the wait ends after 5000 ms.
    if (!runUntil([&] { return owned; }, 5000)) throw std::runtime_error("the watcher's name was not granted");
}

FakeTrayWatcher::~FakeTrayWatcher() {
    if (name_) g_bus_unown_name(name_);
    if (object_) g_dbus_connection_unregister_object(connection_, object_);
}

// The flag changes before the signal goes out, so a listener that reads the property in response
// sees true.
void FakeTrayWatcher::hostArrives() {
    hostRegistered_ = true;
    g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierHostRegistered", nullptr, nullptr);
}

}  // namespace qel::test
