/*
 * Builds a small network for a real OpenVPN server and tears it down again. A locked slot number
 * comes first, because the namespace, link and address names derive from it; then come the
 * namespaces and the veth pair, then OpenVPN, and last the HTTP echo. External programs run inside
 * the namespace through "ip netns exec", while the echo runs in this process on a socket created
 * there. Waiting is done by iterating the main loop, so the echo can keep answering meanwhile. An
 * empty clientNs_ means that the client's end of the veth stays in this machine's namespace.
 */
#include "netns_node.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "core/errors.h"
#include "loop.h"
#include "openvpn_node.h"

namespace qel::test {

namespace {

constexpr int kSlots = 16;
constexpr int kEchoPort = 8080;
constexpr std::size_t kMaxDownload = 64u << 20;
const char* const kSlotDir = "/run/qel-netns-test";

// One "ip" command that must work.
void ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{NetnsNode::ipProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = runProgram(argv);
    if (!ran.ok) {
        std::string command;
        for (auto& a : argv) command += " " + a;
        throw std::runtime_error("netns node:" + command + ": " + ran.err);
    }
}

// One "ip" command whose failure does not matter (removing what may not exist).
void ipQuietly(const std::vector<std::string>& args) {
    std::vector<std::string> argv{NetnsNode::ipProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    runProgram(argv);
}

// Switches this thread into another network namespace and back when it goes.
class InNamespace {
public:
    // home_ is opened before the switch, since it is the only way back, and setns runs only when
    // both descriptors are open. A throwing constructor gets no destructor call, so the failure
    // path closes the descriptors itself.
    explicit InNamespace(const std::string& name)
        : home_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)),
          target_(open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC)) {
        if (home_ < 0 || target_ < 0 || setns(target_, CLONE_NEWNET) != 0) {
            // The text is taken before closeAll(), because close() may overwrite errno.
            std::string reason = std::strerror(errno);
            closeAll();
            throw std::runtime_error("netns node: cannot enter " + name + ": " + reason);
        }
    }
    ~InNamespace() {
        // Staying in the node's namespace would misroute the rest of the test run.
        if (setns(home_, CLONE_NEWNET) != 0) std::abort();
        closeAll();
    }
    InNamespace(const InNamespace&) = delete;
    InNamespace& operator=(const InNamespace&) = delete;

private:
    void closeAll() {
        if (home_ >= 0) close(home_);
        if (target_ >= 0) close(target_);
    }
    int home_, target_;
};

}  // namespace

NetnsNode::NetnsNode(Options options) : options_(std::move(options)) {
    if (geteuid() != 0) throw NetnsUnavailable("a network namespace and a tun device need root");
    if (ipProgram().empty()) throw NetnsUnavailable("the \"ip\" program (iproute2) is not installed");
    // Opening the device only probes for it: no interface exists until a program configures one on
    // the descriptor.
    int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0) throw NetnsUnavailable(std::string("/dev/net/tun cannot be opened: ") + std::strerror(errno));
    close(tun);

    // Outside the try block, since a failed attempt holds no lock and has built nothing. From here
    // on the slot is ours, and only its holder may remove what carries its names.
    takeSlot();
    try {
        // Must come before "netns add", which fails when a namespace of that name still exists.
        removeLeftovers();
        auto added = runProgram({ipProgram(), "netns", "add", ns_});
        if (!added.ok) throw NetnsUnavailable("network namespaces are refused here: " + added.err);
        buildNetwork();
        dir_ = makeScratchDir("qel-netns-node");
        startNode();
        startEcho();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so a half-built node is taken
        // down here.
        tearDown();
        throw;
    }
}

NetnsNode::~NetnsNode() { tearDown(); }

// Order matters: the processes stop before their namespaces are deleted, and the lock goes last,
// so that the slot's next holder cannot start building while this one is still removing the same
// names. It also handles a node that was only partly built; without a slot there are no names to
// remove.
void NetnsNode::tearDown() {
    echo_.reset();
    stopGently(std::move(listener_), SIGKILL);
    stopGently(std::move(node_));
    if (slot_ >= 0) removeLeftovers();
    removeTree(dir_);
    dir_.clear();
    if (lockFd_ >= 0) close(lockFd_);  // frees the slot
    lockFd_ = -1;
    slot_ = -1;
}

// Tries the slots from 0 upwards and keeps the first whose lock file it can lock without waiting.
// The open descriptor is the claim, so lockFd_ must stay open as long as the slot is used. The
// lock files themselves are left in place. Running out of slots is a std::runtime_error, not
// NetnsUnavailable, so a test that skips on the latter does not skip for it.
void NetnsNode::takeSlot() {
    g_mkdir_with_parents(kSlotDir, 0700);
    for (int slot = 0; slot < kSlots; ++slot) {
        auto path = std::string(kSlotDir) + "/slot-" + std::to_string(slot) + ".lock";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) throw NetnsUnavailable("cannot create " + path + ": " + std::strerror(errno));
        // The lock ends with this process, so a crashed holder frees its slot.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            slot_ = slot;
            lockFd_ = fd;
            const auto n = std::to_string(slot);
            ns_ = "qel-tn" + n;
            // Stays empty without the option; the other methods test this string to tell the two
            // layouts apart.
            if (options_.clientNamespace) clientNs_ = "qel-tc" + n;
            hostLink_ = "qtn" + n + "h";
            nodeLink_ = "qtn" + n + "n";
            return;
        }
        close(fd);
    }
    throw std::runtime_error("netns node: all " + std::to_string(kSlots) + " slots are taken");
}

std::string NetnsNode::net(int block, int host) const {
    return "10." + std::to_string(block) + "." + std::to_string(slot_) + "." + std::to_string(host);
}

void NetnsNode::removeLeftovers() const {
    // Processes left in the namespaces (of a crashed run) go first. The
    // client namespace goes whatever kind of node held the slot before.
    for (const auto& name : {ns_, "qel-tc" + std::to_string(slot_)}) {
        auto pids = runProgram({ipProgram(), "netns", "pids", name});
        // Reads one process id per line. strtol skips the newline in front of a number, so
        // "412\n977\n" gives 412, then 977; at the last newline it converts nothing, end equals
        // line and the loop stops. Empty output never enters the loop.
        for (auto* line = pids.out.c_str(); *line;) {
            char* end = nullptr;
            long pid = std::strtol(line, &end, 10);
            if (end == line) break;
            // kill() with 0 or a negative number would signal whole process groups, and 1 is init,
            // so those are passed over.
            if (pid > 1) kill(pid_t(pid), SIGKILL);
            line = end;
        }
        ipQuietly({"netns", "del", name});
    }
    // The namespace took its end of the pair along; this end may outlive a crash.
    ipQuietly({"link", "del", hostLink_});
}

// Runs "ip" where the client's end of the veth lives: "-n" with the client namespace goes in front
// of the arguments, or nothing when that end stays here.
void NetnsNode::peerIp(std::vector<std::string> args) const {
    if (!clientNs_.empty()) args.insert(args.begin(), {"-n", clientNs_});
    ip(args);
}

// Each link is moved into its namespace before it gets addresses, because a move drops the
// addresses and sets the link down. Routes come last, since a gateway must be reachable through a
// link that is already up. A failing step throws, and the constructor then removes what was built.
void NetnsNode::buildNetwork() const {
    if (!clientNs_.empty()) ip({"netns", "add", clientNs_});
    ip({"link", "add", hostLink_, "type", "veth", "peer", "name", nodeLink_});
    ip({"link", "set", nodeLink_, "netns", ns_});
    if (!clientNs_.empty()) ip({"link", "set", hostLink_, "netns", clientNs_});
    // A /30 has just two usable host addresses: .1 for the client's end and .2 for the node's.
    peerIp({"addr", "add", net(197, 1) + "/30", "dev", hostLink_});
    peerIp({"link", "set", hostLink_, "up"});
    ip({"-n", ns_, "addr", "add", net(197, 2) + "/30", "dev", nodeLink_});
    ip({"-n", ns_, "link", "set", nodeLink_, "up"});
    ip({"-n", ns_, "link", "set", "lo", "up"});
    // The echo's address sits on the node's loopback, not on the veth, so a client reaches it only
    // by a route. That lets a change of route move the traffic from the veth to the tunnel.
    ip({"-n", ns_, "addr", "add", net(199, 1) + "/32", "dev", "lo"});
    if (!clientNs_.empty()) {
        ip({"-n", ns_, "addr", "add", remoteAddress() + "/32", "dev", "lo"});
        ip({"-n", ns_, "addr", "add", outsideAddress() + "/32", "dev", "lo"});
        ip({"-n", ns_, "addr", "add", outsideAddress6() + "/128", "dev", "lo"});
        // "nodad" skips duplicate address detection; without it the address would stay tentative
        // for a while and could not be used at once.
        ip({"-n", ns_, "addr", "add", vethAddress6(2) + "/64", "dev", nodeLink_, "nodad"});
        peerIp({"addr", "add", vethAddress6() + "/64", "dev", hostLink_, "nodad"});
        peerIp({"link", "set", "lo", "up"});
        peerIp({"-6", "route", "add", "default", "via", vethAddress6(2), "dev", hostLink_});
        // The node is the client's gateway, as a router is a real client's.
        peerIp({"route", "add", "default", "via", net(197, 2), "dev", hostLink_});
        return;
    }
    // Before a tunnel: the echo's whole block through the veth. The tunnel's
    // pushed host route is narrower and wins while it exists.
    ip({"route", "add", net(199, 0) + "/24", "via", net(197, 2), "dev", hostLink_});
}

// Without a client namespace this is the node's own veth address, directly on the link. With one
// it is an address on the node's loopback, which the client reaches through its default route.
std::string NetnsNode::remoteAddress() const { return clientNs_.empty() ? net(197, 2) : net(199, 2); }

// Writes the configuration into dir_, starts OpenVPN in the node's namespace and waits for it. It
// needs the addresses from buildNetwork(), because "local" binds to one of them. It runs again on
// a restart, when the ccd directory already exists, so the result of g_mkdir is ignored.
void NetnsNode::startNode() {
    const auto pki = OpenVpnNode::pkiDir();
    g_mkdir((dir_ + "/ccd").c_str(), 0700);
    // The test client always gets the same tunnel address.
    writeText(dir_ + "/ccd/qel-test-client",
              "ifconfig-push " + tunnelAddress() + " 255.255.255.0\n" +
                  (options_.ipv6Tunnel ? "ifconfig-ipv6-push " + tunnelAddress6() + "/64 " + tunnel6(1) + "\n" : ""));
    std::string pushes;
    // The IPv6 pool starts at host 0x100, clear of the node's ::1 and the test client's fixed ::2.
    if (options_.ipv6Tunnel)
        pushes += "ifconfig-ipv6 " + tunnel6(1) + "/64 " + tunnelAddress6() + "\nifconfig-ipv6-pool " + tunnel6(0x100) +
                  "/64\npush \"route-ipv6 " + outsideAddress6() + "/128\"\n";
    for (const auto& option : options_.pushes) pushes += "push \"" + option + "\"\n";
    for (const auto& line : options_.serverLines) pushes += line + "\n";
    // The IPv4 pool runs from .100 to .200, which keeps it clear of the node's .1 and of the .2
    // that the ccd file gives the test client. Only the echo's single address is pushed as a
    // route, so other traffic stays outside the tunnel unless options_.pushes says otherwise.
    writeText(dir_ + "/node.conf", "mode server\ntls-server\ndev tun\nproto udp\nlocal " + remoteAddress() +
                                       "\nlport 1194\ntopology subnet\nifconfig " + net(198, 1) +
                                       " 255.255.255.0\nifconfig-pool " + net(198, 100) + " " + net(198, 200) +
                                       " 255.255.255.0\n"
                                       "push \"topology subnet\"\npush \"route-gateway " +
                                       net(198, 1) + "\"\npush \"route " + net(199, 1) +
                                       " 255.255.255.255\"\n"
                                       "client-config-dir " +
                                       dir_ + "/ccd\nkeepalive 1 10\ndh none\nca " + pki + "/ca.crt\ncert " + pki +
                                       "/server.crt\nkey " + pki + "/server.key\nverb 3\n" + pushes);
    node_ = startEndingWithParent({ipProgram(), "netns", "exec", ns_, OpenVpnNode::openVpnPath(), "--config",
                                   dir_ + "/node.conf", "--log", dir_ + "/node.log"});
    if (!runUntil([&] { return nodeLog().find("Initialization Sequence Completed") != std::string::npos; }, 10000))
        throw std::runtime_error("netns node: OpenVPN did not start:\n" + nodeLog());
}

// SIGKILL leaves OpenVPN no chance to tell its clients, so to them the node just falls silent.
// Does nothing when no node is running.
void NetnsNode::killNode() {
    if (!node_) return;
    g_subprocess_send_signal(node_.get(), SIGKILL);
    endsWithin(node_.get(), 5000);
    node_ = {};
}

void NetnsNode::restartNode() {
    killNode();
    startNode();
}

// One Python process serves all the ports through a selector. The IPv6 sockets are set to IPv6
// only, since otherwise they would clash with the IPv4 sockets on the same ports. The file is
// line-buffered, so each event can be read as soon as it is written, and "listening" is written
// only after every socket is bound. TCP connections are closed right after they are noted, without
// reading from them.
void NetnsNode::listenOutside() {
    const auto script =
        "import selectors, socket, sys\n"
        "out = open(sys.argv[1], 'a', buffering=1)\n"
        "sel = selectors.DefaultSelector()\n"
        "for family, any in ((socket.AF_INET, '0.0.0.0'), (socket.AF_INET6, '::')):\n"
        "    for kind, ports in ((socket.SOCK_DGRAM, (53, 9000)), (socket.SOCK_STREAM, (53, 853, 9000))):\n"
        "        for port in ports:\n"
        "            s = socket.socket(family, kind)\n"
        "            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "            if family == socket.AF_INET6:\n"
        "                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)\n"
        "            s.bind((any, port))\n"
        "            if kind == socket.SOCK_STREAM:\n"
        "                s.listen(16)\n"
        "            sel.register(s, selectors.EVENT_READ, (kind, port))\n"
        "out.write('listening\\n')\n"
        "while True:\n"
        "    for key, _ in sel.select():\n"
        "        kind, port = key.data\n"
        "        if kind == socket.SOCK_DGRAM:\n"
        "            data, source = key.fileobj.recvfrom(2048)\n"
        "            out.write('udp %d %s %s\\n' % (port, source[0], data.decode(errors='replace')))\n"
        "        else:\n"
        "            connection, source = key.fileobj.accept()\n"
        "            out.write('tcp %d %s\\n' % (port, source[0]))\n"
        "            connection.close()\n";
    listener_ =
        startEndingWithParent({ipProgram(), "netns", "exec", ns_, "/usr/bin/python3", "-c", script, heardPath()});
    if (!runUntil([&] { return readText(heardPath()).starts_with("listening"); }, 10000))
        throw std::runtime_error("netns node: the outside listener did not start");
}

// A socket belongs to the namespace it was created in, whichever namespace its thread is in later.
// So only creating, binding and listening happen inside; the block then ends, the thread returns
// home, and FakeService accepts connections from the ordinary main loop.
void NetnsNode::startEcho() {
    GError* error = nullptr;
    GObjectPtr<GSocket> socket;
    {
        InNamespace inside(ns_);
        socket = adopt(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
        throwIfError(error);
        auto address = adopt(g_inet_socket_address_new_from_string(net(199, 1).c_str(), kEchoPort));
        if (!g_socket_bind(socket.get(), address.get(), TRUE, &error)) throwIfError(error);
        if (!g_socket_listen(socket.get(), &error)) throwIfError(error);
    }
    echo_ = std::make_unique<FakeService>(FakeService::Options{.keepRequests = false, .socket = socket.get()});
    // Returns the address the connection came from, which shows whether a request took the veth or
    // the tunnel.
    echo_->on("GET", "/", [](const RecordedRequest& request) {
        return Reply::json(200, nlohmann::json{{"ip", request.remoteAddress}}.dump());
    });
    echo_->setFallback([](const RecordedRequest& request) {
        if (request.path.rfind("/bytes/", 0) != 0) return Reply::text(404, "");
        // The 7 skips "/bytes/". "/bytes/1000" gives 1000 bytes, and a path without a number
        // parses as 0 and gives an empty body. A number too large for the type becomes its
        // maximum, which the limit below refuses.
        auto size = std::strtoull(request.path.c_str() + 7, nullptr, 10);
        if (size > kMaxDownload) return Reply::text(400, "too large");
        return Reply{200, std::string(size, 'q'), "application/octet-stream"};
    });
}

// The certificates and the key are placed inline, so the profile needs no other files. extraLines
// is inserted as it is: without a final newline its last line would run into "<ca>".
std::string NetnsNode::clientProfile(const std::string& extraLines) const {
    auto pem = [](const char* name) { return readText(OpenVpnNode::pkiDir() + "/" + name); };
    return "client\ndev tun\nproto udp\nremote " + remoteAddress() +
           " 1194\nnobind\nremote-cert-tls server\nexplicit-exit-notify 1\nverb 3\n" + extraLines + "<ca>\n" +
           pem("ca.crt") + "</ca>\n<cert>\n" + pem("client.crt") + "</cert>\n<key>\n" + pem("client.key") + "</key>\n";
}

// The duration is passed in seconds, so 1500 ms becomes "1.500000". The clock is read once per 200
// datagrams, to spend the time on sending. Send errors are ignored, so the flood goes on when the
// tunnel is missing or goes away.
void NetnsNode::flood(int ms) const {
    // Datagrams to a port nobody listens on: each costs the client's
    // OpenVPN a read, a decryption and, at a high verb, log lines.
    const auto script =
        "import socket, time\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "end = time.monotonic() + " +
        std::to_string(ms / 1000.0) +
        "\n"
        "while time.monotonic() < end:\n"
        "    for _ in range(200):\n"
        "        try: s.sendto(b'q' * 1000, ('" +
        tunnelAddress() +
        "', 9))\n"
        "        except OSError: pass\n";
    auto sender = startEndingWithParent({ipProgram(), "netns", "exec", ns_, "/usr/bin/python3", "-c", script});
    // The extra 10 s leave time for Python to start and end around the sending itself.
    endsWithin(sender.get(), ms + 10000);
}

std::string NetnsNode::ipProgram() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (g_file_test(path, G_FILE_TEST_IS_EXECUTABLE)) return path;
    return "";
}

std::string NetnsNode::echoUrl() const { return "http://" + net(199, 1) + ":" + std::to_string(kEchoPort); }
std::string NetnsNode::vethAddress() const { return net(197, 1); }
std::string NetnsNode::outsideAddress() const { return "198.18." + std::to_string(slot_) + ".1"; }
std::string NetnsNode::outsideAddress6() const { return address6(0xe, 1); }
std::string NetnsNode::vethAddress6(int host) const { return address6(0, host); }
std::string NetnsNode::tunnel6(int host) const { return address6(0xf, host); }

// "2001:db8:<slot>:<net>::<host>" in the kernel's own spelling, as sources
// are reported.
std::string NetnsNode::address6(int network, int host) const {
    // Bytes 4 to 7 hold slot and network as two 16-bit groups, and the last two bytes hold the
    // host. In slot 3, network 0xf with host 0x100 sets bytes 5, 7 and 14 to 3, 15 and 1, giving
    // "2001:db8:3:f::100". Letting inet_ntop write the text gives the shortened form, so it can be
    // compared with reported sources as a string.
    in6_addr address{};
    address.s6_addr[0] = 0x20;
    address.s6_addr[1] = 0x01;
    address.s6_addr[2] = 0x0d;
    address.s6_addr[3] = 0xb8;
    address.s6_addr[5] = std::uint8_t(slot_);
    address.s6_addr[7] = std::uint8_t(network);
    address.s6_addr[14] = std::uint8_t(host >> 8);
    address.s6_addr[15] = std::uint8_t(host);
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &address, text, sizeof text);
}
std::string NetnsNode::tunnelAddress6() const { return tunnel6(2); }
// Host 2 here and in tunnelAddress6() is what startNode() writes into the client's ccd file, so
// these are fixed addresses, not ones from the pool.
std::string NetnsNode::tunnelAddress() const { return net(198, 2); }
std::string NetnsNode::nodeLog() const { return readText(dir_ + "/node.log"); }
EngineConfig NetnsNode::engineConfig() { return OpenVpnNode::engineConfig(); }

}  // namespace qel::test
