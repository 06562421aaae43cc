/*
 * Runs an OpenVPN server process on loopback and writes client profiles that match it. The
 * constructor makes a scratch directory and picks a port; launch() writes the configuration there,
 * starts the process and polls its log until it reports that it listens. restart() keeps the
 * directory and the port, so profiles written earlier still point at the node. Clients are not
 * recorded when they start but found by scanning /proc for openvpn processes further down than
 * direct children. stop() kills those first and then ends the node, and the destructor removes the
 * directory last.
 */
#include "openvpn_node.h"

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "child_process.h"
#include "core/errors.h"
#include "loop.h"

#ifndef QEL_SOURCE_DIR
#error "QEL_SOURCE_DIR must name the source tree"
#endif
#ifndef QEL_VPN_HELPER
#error "QEL_VPN_HELPER must name the helper of this build (tools/vpn_helper/CMakeLists.txt)"
#endif

namespace qel::test {

namespace {

// Binds to port 0 so that the kernel picks an unused port, reads the number back and closes the
// socket so that the node can bind it. The type matters because TCP and UDP ports are separate
// number spaces.
int freePort(GSocketType type) {
    GError* error = nullptr;
    auto socket =
        adopt(g_socket_new(G_SOCKET_FAMILY_IPV4, type,
                           type == G_SOCKET_TYPE_STREAM ? G_SOCKET_PROTOCOL_TCP : G_SOCKET_PROTOCOL_UDP, &error));
    throwIfError(error);
    auto loopback = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto any = adopt(g_inet_socket_address_new(loopback.get(), 0));
    if (!g_socket_bind(socket.get(), any.get(), FALSE, &error)) throwIfError(error);
    auto bound = adopt(g_socket_get_local_address(socket.get(), &error));
    throwIfError(error);
    int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
    g_socket_close(socket.get(), nullptr);
    return port;
}

std::string pem(const std::string& name) { return readText(OpenVpnNode::pkiDir() + "/" + name); }

// A field of /proc/PID/status ("" when the process is gone).
std::string statusField(int pid, const std::string& name) {
    auto status = readText("/proc/" + std::to_string(pid) + "/status");
    // The newline in front ties the name to the start of a line: a search for "Pid" must not stop
    // inside "PPid".
    auto at = status.find("\n" + name + ":");
    if (at == std::string::npos) return "";
    // Skips the newline, the name and the colon, 7 characters for "State". The value keeps its
    // leading tab, as in "\tS (sleeping)"; atoi() skips that for numbers.
    at += name.size() + 2;
    return status.substr(at, status.find('\n', at) - at);
}

// Whether ancestor is among the process's parents, but not its parent:
// clients run below the helper, while the nodes are direct children.
bool startedBelow(int pid, int ancestor) {
    pid = std::atoi(statusField(pid, "PPid").c_str());
    if (pid == ancestor) return false;
    // With this process as 100, a helper 200 and its client 300, the step above gives 200 and the
    // loop then reaches 100. An empty field of a vanished process becomes 0 and ends the walk, as
    // pid 1 does.
    for (int hops = 0; pid > 1 && hops < 64; ++hops) {
        pid = std::atoi(statusField(pid, "PPid").c_str());
        if (pid == ancestor) return true;
    }
    return false;
}

}  // namespace

bool OpenVpnNode::alive(int pid) {
    auto state = statusField(pid, "State");
    // Searches for the state letter because the value starts with a tab. The word in brackets is
    // lower case, so it cannot match.
    return !state.empty() && state.find('Z') == std::string::npos && state.find('X') == std::string::npos;
}

std::string OpenVpnNode::openVpnPath() {
    for (const char* path : {"/usr/sbin/openvpn", "/usr/bin/openvpn", "/sbin/openvpn", "/usr/local/sbin/openvpn"})
        if (g_file_test(path, G_FILE_TEST_IS_EXECUTABLE)) return path;
    GCharPtr found(g_find_program_in_path("openvpn"));
    if (!found) throw std::runtime_error("openvpn is not installed (scripts/setup installs it)");
    return found.get();
}

std::string OpenVpnNode::pkiDir() { return std::string(QEL_SOURCE_DIR) + "/tests/support/pki"; }

OpenVpnNode::OpenVpnNode(Transport transport) : transport_(transport) {
    dir_ = makeScratchDir("qel-openvpn-node");
    const bool tcp = transport == Transport::Tcp;
    port_ = freePort(tcp ? G_SOCKET_TYPE_STREAM : G_SOCKET_TYPE_DATAGRAM);

    launch();
}

void OpenVpnNode::launch() {
    const bool tcp = transport_ == Transport::Tcp;
    const auto pki = pkiDir();
    // Without "mode server" the node stays point-to-point, and "dh none" leaves the key exchange
    // to elliptic curves. Both ends ping every idle second, so ping-restart 10 acts only after ten
    // seconds of silence.
    std::string conf = "dev null\nproto " + std::string(tcp ? "tcp-server" : "udp") + "\nlocal 127.0.0.1\nlport " +
                       std::to_string(port_) +
                       "\ntls-server\ndh none\n"
                       "ca " +
                       pki + "/ca.crt\ncert " + pki + "/server.crt\nkey " + pki +
                       "/server.key\n"
                       "ping 1\nping-restart 10\nverb 3\n";
    // A client that comes back from another port replaces the previous one.
    if (!tcp) conf += "float\n";
    writeText(dir_ + "/node.conf", conf);

    node_ = startEndingWithParent({openVpnPath(), "--config", dir_ + "/node.conf", "--log", dir_ + "/node.log"});
    // Which line appears depends on the protocol: a UDP node reports its bound socket, a TCP node
    // that it waits for a connection.
    auto listening = [&] {
        auto log = nodeLog();
        return log.find("link local (bound)") != std::string::npos ||
               log.find("Listening for incoming TCP connection") != std::string::npos;
    };
    if (!runUntil(listening, 10000)) {
        // The log has to be read before removeDir() deletes it. The cleanup is done here because a
        // throw out of the constructor means that the destructor never runs.
        auto text = nodeLog();
        stop();
        removeDir();
        throw std::runtime_error("the OpenVPN test node did not start:\n" + text);
    }
}

void OpenVpnNode::kill() { endNode(SIGKILL); }

// The old log goes before launch(), which takes a listening line in node.log as proof of the start
// and could otherwise accept the one left by the previous process.
void OpenVpnNode::restart() {
    kill();
    ::remove((dir_ + "/node.log").c_str());
    launch();
}

OpenVpnNode::~OpenVpnNode() {
    stop();
    removeDir();
}

void OpenVpnNode::removeDir() {
    removeTree(dir_);
    dir_.clear();
}

std::string OpenVpnNode::clientProfile(const ClientProfileOptions& options) const {
    const bool tcp = transport_ == Transport::Tcp;
    std::string profile = "tls-client\ndev null\nproto " + std::string(tcp ? "tcp-client" : "udp") +
                          "\nremote 127.0.0.1 " + std::to_string(port_) +
                          "\nnobind\nremote-cert-tls server\nping 1\nping-restart 10\nverb 3\n";
    // Tells the node at once when this client stops, so that the next one
    // finds it ready (a point-to-point node otherwise stays with the old one).
    if (!tcp) profile += "explicit-exit-notify 1\n";
    profile += options.extraLines;
    // otherCa changes only what the client trusts; it still presents its usual certificate.
    profile += "<ca>\n" + pem(options.otherCa ? "other-ca.crt" : "ca.crt") + "</ca>\n";
    profile += "<cert>\n" + pem("client.crt") + "</cert>\n";
    // strayKey wins when both key options are set.
    const char* key = options.strayKey ? "stray.key" : options.encryptedKey ? "client-encrypted.key" : "client.key";
    profile += "<key>\n" + pem(key) + "</key>\n";
    return profile;
}

EngineConfig OpenVpnNode::engineConfig() {
    EngineConfig config;
    config.openVpnPaths = {openVpnPath()};
    config.pkexec = std::string(QEL_SOURCE_DIR) + "/tests/support/fake-pkexec";
    config.helper = QEL_VPN_HELPER;
    return config;
}

std::string OpenVpnNode::writeScript(const std::string& name, const std::string& body) const {
    auto path = dir_ + "/" + name;
    writeText(path, "#!/bin/sh\n" + body);
    g_chmod(path.c_str(), 0755);
    return path;
}

std::vector<int> OpenVpnNode::clientPids() const {
    std::vector<int> pids;
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    if (!proc) return pids;
    const int self = int(getpid());
    while (const char* name = g_dir_read_name(proc)) {
        char* end = nullptr;
        long pid = std::strtol(name, &end, 10);
        // Takes a name only when all of it is a positive number, which passes over entries such as
        // "self" and "meminfo".
        if (!end || *end || pid <= 0) continue;
        // The kernel ends comm with a newline, so the comparison includes it.
        if (readText(std::string("/proc/") + name + "/comm") != "openvpn\n") continue;
        if (startedBelow(int(pid), self) && alive(int(pid))) pids.push_back(int(pid));
    }
    g_dir_close(proc);
    return pids;
}

bool OpenVpnNode::waitForNoClients(int ms) const {
    return runUntil([&] { return clientPids().empty(); }, ms);
}

std::string OpenVpnNode::nodeLog() const { return readText(dir_ + "/node.log"); }

// Occurrences do not overlap, since each search resumes behind the last match: "aa" is found twice
// in "aaaa", at 0 and 2. The fragment must not be empty, or the search would not advance.
int OpenVpnNode::countInNodeLog(const std::string& fragment) const {
    auto log = nodeLog();
    int count = 0;
    for (auto at = log.find(fragment); at != std::string::npos; at = log.find(fragment, at + fragment.size())) ++count;
    return count;
}

void OpenVpnNode::stop() {
    // The :: selects the system call, as a plain kill would name the member. Its result is ignored
    // because this process may lack the right to signal a client.
    for (int pid : clientPids()) ::kill(pid, SIGKILL);
    endNode(SIGTERM);
}

void OpenVpnNode::endNode(int signal) { stopGently(std::move(node_), signal); }

}  // namespace qel::test
