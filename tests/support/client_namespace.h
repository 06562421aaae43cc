#pragma once
// The client side of a real tunnel, kept off this machine's own network,
// /run and DNS: a program started with clientNamespaceCommand() runs in the
// client network namespace of a NetnsNode (Options::clientNamespace) and in
// a private mount namespace of its own (a threaded GLib process cannot
// enter a mount namespace, so the client side is always a child program).
// There it makes a ClientSide before anything else, which mounts
//
//   /run        a tmpfs (as on a real machine: the session directories, the
//               log cap and its ACL live on one), holding /run/tavrio-qel,
//               /run/dbus/system_bus_socket (a private system bus) and the
//               stand-ins' records;
//   /usr/sbin   an overlay whose upper layer (on that tmpfs) adds a
//               recording "resolvconf" (/sbin is /usr/sbin on Debian).
//
//   // the test, as root:
//   NetnsNode node({.clientNamespace = true});
//   auto argv = clientNamespaceCommand(node);   // then the program and its arguments
//   // the program:
//   ClientSide client;                          // refuses to run in the machine's namespaces
//   ... run the engine; client.resolvconfState(), client.routes() ...
//
// Nothing of it outlives the mount namespace: when its last process ends,
// the mounts are gone.

#include <gio/gio.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/gobject_ptr.h"

namespace qel::test {

class NetnsNode;

// "ip netns exec <node's client namespace> unshare --mount --propagation
// private --": the program and its arguments follow.
std::vector<std::string> clientNamespaceCommand(const NetnsNode& node);

class ClientSide {
public:
    // Throws std::runtime_error unless this process runs as root in a
    // network and a mount namespace other than the machine's (PID 1's),
    // or when a mount or the bus fails.
    ClientSide();
    ~ClientSide();
    ClientSide(const ClientSide&) = delete;
    ClientSide& operator=(const ClientSide&) = delete;

    // What the recording resolvconf holds now: interface record name -> the
    // text it was given ("-a NAME" adds or replaces, "-d NAME" removes).
    std::map<std::string, std::string> resolvconfState() const;
    // Every call it got, in order: "-a NAME" with the text that came on
    // its standard input, "-d NAME", or the arguments of anything else.
    std::string resolvconfCalls() const;

    // "ip route show table all" and "ip -6 route show table all" here.
    static std::string routes();

    // The private system bus ("unix:path=/run/dbus/system_bus_socket").
    static std::string systemBusAddress();

private:
    GObjectPtr<GSubprocess> bus_;
};

}  // namespace qel::test
