#pragma once
// A real tunnel for tests: an OpenVPN node with "dev tun" in a network
// namespace of its own, joined to this machine's namespace by a veth pair,
// and an HTTP IP echo inside that namespace on an address that is routed
// through the veth before a client connects and through the tunnel after
// (the node pushes a route to it). So the echo sees the veth address before
// and the client's tunnel address after; it also serves bytes to download.
//
//   std::optional<qel::test::NetnsNode> node;
//   try { node.emplace(); } catch (const qel::test::NetnsUnavailable& e) { GTEST_SKIP() << e.what(); }
//   ... the engine connects node->clientProfile() with NetnsNode::engineConfig() ...
//   GET node->echoUrl() gives {"ip": node->tunnelAddress()}
//
// Each instance takes a free slot (0 to 15, held by a lock file while it
// lives); the slot names its namespace "qel-tn<slot>", its links
// "qtn<slot>h" (here) and "qtn<slot>n" (in the namespace) and its ranges:
// 10.197.<slot>.0/30 for the veth, 10.198.<slot>.0/24 for the tunnel,
// 10.199.<slot>.1 for the echo. What a crashed earlier holder of the slot
// left (namespace, links, routes, processes) is removed first; the
// destructor removes all of it too. Run as root.
//
// With Options::clientNamespace the client's end of the veth goes into a
// second namespace, "qel-tc<slot>", instead of this machine's (see
// client_namespace.h): there the node is a gateway ("default via" its veth
// address) and its remote address 10.199.<slot>.2 lies behind it, so that
// routes a server pushes towards "net_gateway" have something to use.
// There the veth also carries IPv6 (2001:db8:<slot>::1 here, ::2 at the
// node, the client's IPv6 default route), and the node's namespace holds
// addresses of documentation ranges, outside every local network:
// outsideAddress() and outsideAddress6(), where listenOutside() records
// what arrives. Options::pushes makes a hostile server of it;
// Options::ipv6Tunnel gives the tunnel IPv6 (2001:db8:<slot>:f::/64), with
// a pushed route to the outside IPv6 address.

#include <gio/gio.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/gobject_ptr.h"
#include "engine/engine_config.h"
#include "fake_service.h"

namespace qel::test {

// The machine cannot make the namespace, the veth pair or a tun device
// (not root, no "ip", no /dev/net/tun, namespaces refused); what() says why.
class NetnsUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class NetnsNode {
public:
    struct Options {
        // Pushed to the client after the node's own pushes, each as it
        // would follow "push" in a server configuration, without quotes.
        std::vector<std::string> pushes;
        bool clientNamespace = false;
        // Lines of the node's own configuration ("duplicate-cn", ...).
        std::vector<std::string> serverLines;
        bool ipv6Tunnel = false;
    };

    // Sets everything up and waits until the node is ready (10 s at most).
    // Throws NetnsUnavailable when the machine cannot, std::runtime_error
    // when a step fails on a machine that can.
    NetnsNode() : NetnsNode(Options{}) {}
    explicit NetnsNode(Options options);
    ~NetnsNode();
    NetnsNode(const NetnsNode&) = delete;
    NetnsNode& operator=(const NetnsNode&) = delete;

    // A client profile ("dev tun") for the node; extraLines (each ending
    // with "\n") go before the inline blocks.
    std::string clientProfile(const std::string& extraLines = "") const;
    // "http://10.199.<slot>.1:8080"; GET / gives {"ip": "<the caller's address>"},
    // GET /bytes/N gives N bytes (at most 64 MiB).
    std::string echoUrl() const;
    // This machine's end of the veth pair, the echo's view before connect.
    std::string vethAddress() const;
    // The client's address in the tunnel, the echo's view after connect.
    std::string tunnelAddress() const;
    std::string nodeLog() const;
    int slot() const { return slot_; }
    // "10.<block>.<slot>.<host>", an address of this slot's ranges.
    std::string net(int block, int host) const;
    // "qel-tc<slot>" with Options::clientNamespace, else "".
    const std::string& clientNamespace() const { return clientNs_; }

    // With a client namespace: "198.18.<slot>.1" and "2001:db8:<slot>:e::1",
    // in the node's namespace.
    std::string outsideAddress() const;
    std::string outsideAddress6() const;
    // This machine's IPv6 end of the veth, and its address in an IPv6 tunnel.
    std::string vethAddress6(int host = 1) const;
    std::string tunnelAddress6() const;
    // Starts a listener in the node's namespace on every address there
    // (IPv4 and IPv6): UDP ports 53 and 9000, TCP ports 53, 853 and 9000.
    // Each datagram adds a line "udp <port> <source> <payload>", each
    // connection "tcp <port> <source>", to the file heardPath() names.
    void listenOutside();
    std::string heardPath() const { return dir_ + "/heard"; }

    // Kills the node's OpenVPN at once (its namespace and listeners stay),
    // and starts it again.
    void killNode();
    void restartNode();

    // Sends UDP datagrams from inside the node's namespace through the
    // tunnel to the client's tunnel address, as fast as they go, for ms;
    // returns when done (the main loop runs meanwhile).
    void flood(int ms) const;

    // The real OpenVPN program, the pkexec stand-in and this build's helper.
    static EngineConfig engineConfig();
    // The "ip" program of iproute2; "" when it is not installed.
    static std::string ipProgram();

private:
    void takeSlot();
    void tearDown();
    void removeLeftovers() const;
    void buildNetwork() const;
    void startNode();
    void startEcho();
    std::string remoteAddress() const;
    std::string tunnel6(int host) const;
    std::string address6(int network, int host) const;
    void peerIp(std::vector<std::string> args) const;

    Options options_;
    int slot_ = -1;
    int lockFd_ = -1;
    std::string dir_;
    std::string ns_, clientNs_, hostLink_, nodeLink_;
    GObjectPtr<GSubprocess> node_;
    GObjectPtr<GSubprocess> listener_;
    std::unique_ptr<FakeService> echo_;
};

}  // namespace qel::test
