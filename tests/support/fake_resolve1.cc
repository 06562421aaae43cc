// qel-fake-resolve1 RECORD_DIR: a stand-in for systemd-resolved on the
// system bus (DBUS_SYSTEM_BUS_ADDRESS, else the default socket). It owns
// org.freedesktop.resolve1, answers the per-link calls a VPN's DNS step
// makes, and records them in RECORD_DIR:
//   resolve1.calls  one line per call, in order ("SetLinkDNS 7 10.8.0.1 ...")
//   resolve1.links  what each link holds now ("7 dns 10.8.0.1", "7 domain x"),
//                   rewritten after every call; empty when nothing is set
// A call for an interface index that does not exist fails as resolved's
// does. Prints "Ready." once the name is owned; runs until SIGTERM.

#include <arpa/inet.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <net/if.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/gobject_ptr.h"

using qel::GErrorPtr;
using qel::GPtr;
using VariantPtr = GPtr<GVariant, g_variant_unref>;

namespace {

// GDBus checks calls against this description before onCall runs: an undeclared method or wrong
// argument types are answered with an error there. The unpacking in onCall relies on that, so
// change both together.
constexpr const char* kInterface = R"xml(
<node>
  <interface name="org.freedesktop.resolve1.Manager">
    <method name="SetLinkDNS"><arg type="i" direction="in"/><arg type="a(iay)" direction="in"/></method>
    <method name="SetLinkDomains"><arg type="i" direction="in"/><arg type="a(sb)" direction="in"/></method>
    <method name="SetLinkDefaultRoute"><arg type="i" direction="in"/><arg type="b" direction="in"/></method>
    <method name="RevertLink"><arg type="i" direction="in"/></method>
  </interface>
</node>)xml";

struct LinkState {
    std::vector<std::string> dns, domains;
    std::string defaultRoute;
};

std::string gRecordDir;
// Keyed by interface index. An entry appears with the first accepted setting and goes with
// RevertLink; a link that disappears keeps its entry.
std::map<int, LinkState> gLinks;

std::string addressText(int family, GVariant* bytes) {
    gsize size = 0;
    auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &size, 1));
    char text[INET6_ADDRSTRLEN] = "?";
    if ((family == AF_INET && size == 4) || (family == AF_INET6 && size == 16))
        inet_ntop(family, data, text, sizeof text);
    return text;
}

// Appends the call to the history but rewrites the links file from gLinks, so gLinks must be
// updated before this runs. Both streams close on return, which puts the text in the files before
// the caller gets its reply.
void record(const std::string& call) {
    std::ofstream(gRecordDir + "/resolve1.calls", std::ios::app) << call << "\n";
    std::ofstream links(gRecordDir + "/resolve1.links", std::ios::trunc);
    for (const auto& [index, link] : gLinks) {
        for (const auto& dns : link.dns) links << index << " dns " << dns << "\n";
        for (const auto& domain : link.domains) links << index << " domain " << domain << "\n";
        if (!link.defaultRoute.empty()) links << index << " default-route " << link.defaultRoute << "\n";
    }
}

// Handles all four methods: checks the link, updates gLinks, builds the record line, writes it and
// only then replies. A client that has its answer can therefore count on finding the call in the
// files.
void onCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* args,
            GDBusMethodInvocation* invocation, gpointer) {
    gint32 index = 0;
    g_variant_get_child(args, 0, "i", &index);
    char name[IF_NAMESIZE];
    // The sign is tested first because the cast would turn -1 into a huge index. A refused call is
    // recorded but leaves gLinks alone.
    if (index <= 0 || !if_indextoname(unsigned(index), name)) {
        record(std::string(method) + " " + std::to_string(index) + " refused");
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.resolve1.NoSuchLink",
                                                   ("Link " + std::to_string(index) + " not known").c_str());
        return;
    }
    std::string call = std::string(method) + " " + std::to_string(index);
    const std::string m = method;
    if (m == "RevertLink") {
        gLinks.erase(index);
    } else if (m == "SetLinkDefaultRoute") {
        gboolean on = FALSE;
        g_variant_get_child(args, 1, "b", &on);
        gLinks[index].defaultRoute = on ? "yes" : "no";
        call += on ? " yes" : " no";
    } else {
        // Only SetLinkDNS and SetLinkDomains get here; both carry an array, which replaces the
        // link's former list as a whole. An empty array thus clears the list and records just the
        // method and index.
        VariantPtr list(g_variant_get_child_value(args, 1));
        std::vector<std::string> items;
        for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
            VariantPtr item(g_variant_get_child_value(list.get(), i));
            if (m == "SetLinkDNS") {
                gint32 family = 0;
                GVariant* bytes = nullptr;
                // The "@ay" format hands over a new reference, which the owner on the next line
                // releases.
                g_variant_get(item.get(), "(i@ay)", &family, &bytes);
                VariantPtr owned(bytes);
                items.push_back(addressText(family, owned.get()));
            } else {
                const char* domain = nullptr;
                gboolean routeOnly = FALSE;
                // The "&s" format borrows the string from item, so it is copied into items before
                // item goes. A routing-only domain gets a leading "~": ("corp.example", true)
                // becomes "~corp.example".
                g_variant_get(item.get(), "(&sb)", &domain, &routeOnly);
                items.push_back(std::string(routeOnly ? "~" : "") + domain);
            }
        }
        (m == "SetLinkDNS" ? gLinks[index].dns : gLinks[index].domains) = items;
        for (const auto& item : items) call += " " + item;
    }
    record(call);
    // A null value sends an empty reply, matching methods declared without output arguments.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: qel-fake-resolve1 RECORD_DIR\n";
        return 2;
    }
    gRecordDir = argv[1];
    // Creates both files before the bus is touched and empties the links file, as gLinks holds
    // nothing yet. The calls file is appended to, so lines from an earlier run in the same
    // directory stay.
    record("Started");
    GError* error = nullptr;
    auto bus = qel::adopt(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
    GPtr<GDBusNodeInfo, g_dbus_node_info_unref> node(bus ? g_dbus_node_info_new_for_xml(kInterface, &error) : nullptr);
    static const GDBusInterfaceVTable vtable{onCall, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name finds
    // the object behind it.
    if (!node || !g_dbus_connection_register_object(bus.get(), "/org/freedesktop/resolve1", node->interfaces[0],
                                                    &vtable, nullptr, nullptr, &error)) {
        GErrorPtr owned(error);
        std::cerr << "qel-fake-resolve1: " << owned->message << "\n";
        return 1;
    }
    GPtr<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
    // With DO_NOT_QUEUE, a name that is already taken leads to the second callback: the loop quits
    // and "Ready." is never printed. Losing the name later ends the program the same way.
    g_bus_own_name_on_connection(
        bus.get(), "org.freedesktop.resolve1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const char*, gpointer) { std::cout << "Ready." << std::endl; },
        [](GDBusConnection*, const char*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); },
        loop.get(), nullptr);
    g_unix_signal_add(
        SIGTERM,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop.get());
    g_main_loop_run(loop.get());
    return 0;
}
