#pragma once
// The client side of a real tunnel, kept off this machine's own network,
// /run and DNS: a program started with clientNamespaceCommand() runs in the
// client network namespace of a NetnsNode (Options::clientNamespace), in
// mount and PID namespaces of its own (a threaded GLib process cannot enter
// a mount namespace, so the client side is always a child program), inside
// tests/support/dns-sandbox: a tmpfs over /run (as on a real machine: the
// session directories, the log cap and its ACL live on one) with a private
// system bus, an overlay over /usr/sbin with a recording resolvconf, and
// with Dns::Resolved a recording systemd-resolved on that bus. The
// stand-ins keep their records in a directory of the starter's.
//
//   // the test, as root:
//   NetnsNode node({.clientNamespace = true});
//   ScratchDir records;
//   auto argv = clientNamespaceCommand(node, records.path, ClientDns::Resolvconf);
//   ... then the program and its arguments ...
//   // the program:
//   ClientSide client;          // refuses to run outside such a command
//   ... run the engine; client.dnsState(), client.routes() ...
//
// Every process started inside ends with the program (its PID namespace goes).

#include <map>
#include <string>
#include <vector>

namespace qel::test {

class NetnsNode;

// Which of the DNS backends the client machine has: resolvconf alone, or
// systemd-resolved (its /run/systemd/resolve and its bus name) too.
enum class ClientDns { Resolvconf, Resolved };

// The command that runs a program there as root; the program and its
// arguments follow. recordDir must exist.
std::vector<std::string> clientNamespaceCommand(const NetnsNode& node, const std::string& recordDir, ClientDns dns);

class ClientSide {
public:
    // Throws std::runtime_error unless started through clientNamespaceCommand()
    // (both network and mount namespace differ from the starter's, /run is
    // the sandbox's) or when the network does not settle.
    ClientSide();

    // What the stand-ins hold now: resolvconf's records ("resolvconf/NAME"
    // -> the text given) and resolved's per-link settings ("resolve1.links").
    std::map<std::string, std::string> dnsState() const;
    // Every call either stand-in got, in order.
    std::string dnsCalls() const;

    // "ip route show table all" and "ip -6 route show table all" here.
    static std::string routes();
};

}  // namespace qel::test
