// Notices reach the desktop through the application's GNotification: a
// registered GApplication on a private session bus and a fake notification
// server (org.freedesktop.Notifications) that records what it is shown.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "connection/notifier.h"
#include "core/gobject_ptr.h"
#include "support/loop.h"
#include "support/private_bus.h"

using namespace qel;
using namespace qel::test;

namespace {

// GDBus checks each incoming call against these signatures before the handler runs, so the handler
// can unpack arguments by position. In Notify, counting from 0, argument 3 is the summary and
// argument 4 the body.
constexpr const char* kServerXml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)xml";

using Shown = std::vector<std::pair<std::string, std::string>>;  // summary, body

// Runs from the main loop for each method call on the registered object. `data` is the test's
// Shown list, and every branch must answer the invocation, or the caller would wait until its
// timeout.
void serverCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                GDBusMethodInvocation* invocation, gpointer data) {
    const std::string name = method;
    if (name == "Notify") {
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        // "&s" borrows the string from `parameters` without copying; emplace_back below makes the
        // copies that outlive the call.
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        auto* shown = static_cast<Shown*>(data);
        shown->emplace_back(summary, body);
        // The id is the list's size after the append, so the first notice gets 1 and no notice
        // gets 0.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", guint32(shown->size())));
    } else if (name == "GetCapabilities") {
        const gchar* caps[] = {"body", nullptr};
        // The reply has to be a tuple even for a single value, hence the parentheses around the
        // string array.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else {
        // CloseNotification has no out arguments, and a null value answers with an empty tuple.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

}  // namespace

TEST(DesktopNotice, GoesThroughTheApplicationsNotification) {
    PrivateBus bus;
    auto server = bus.connect();
    ASSERT_TRUE(server);
    Shown shown;
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
    static const GDBusInterfaceVTable table{serverCall, nullptr, nullptr, {}};
    // The object is exported before the name is requested, so a caller that sees the name already
    // finds it answering.
    const guint object = g_dbus_connection_register_object(server.get(), "/org/freedesktop/Notifications",
                                                           info->interfaces[0], &table, &shown, nullptr, nullptr);
    bool owned = false;
    // The name is acquired asynchronously. The lambda has to be a plain function pointer and so
    // cannot capture; it reaches `owned` through the user data.
    const guint owner = g_bus_own_name_on_connection(
        server.get(), "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr, &owned,
        nullptr);
    ASSERT_TRUE(runUntil([&] { return owned; }, 5000));

    // Without an application nothing is sent, and nothing breaks.
    Notifier::applicationSender()(Notice{Notice::Kind::Failed, "VPN connection failed", "x"});

    auto app = adopt(g_application_new("com.tavrio.qel.NoticeTest", G_APPLICATION_DEFAULT_FLAGS));
    GError* error = nullptr;
    // GApplication sends notifications only once it is registered.
    ASSERT_TRUE(g_application_register(app.get(), nullptr, &error)) << (error ? error->message : "");
    Notifier::applicationSender()(
        Notice{Notice::Kind::Connected, "VPN connected", "Frankfurt · Frankfurt am Main, Germany"});
    ASSERT_TRUE(runUntil([&] { return !shown.empty(); }, 5000));
    // Leaves time for a duplicate or a late "Failed" notice to arrive, so the comparison proves
    // exactly one was shown.
    runFor(100);
    EXPECT_EQ(shown, (Shown{{"VPN connected", "Frankfurt · Frankfurt am Main, Germany"}}));

    // Both registrations hold pointers to locals of this test, so they end before those go out of
    // scope.
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(server.get(), object);
}
