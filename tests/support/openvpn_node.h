#pragma once
// A real OpenVPN node on 127.0.0.1 for tests and benchmarks, with the client
// side to match: profiles, an engine configuration that runs this build's
// administrator helper through a pkexec stand-in (tests/support/fake-pkexec,
// which needs root or the capabilities to become root again), and a view of
// the OpenVPN clients started below this process.
//
//   qel::test::OpenVpnNode node;                 // UDP; Transport::Tcp also works
//   auto engine = qel::createConfiguredEngine(node.engineConfig(), onStage, onBytes, onLog);
//   co_await engine->connect(node.clientProfile());
//   ...
//   node.clientPids();                           // OpenVPN clients still alive
//
// Both ends use "dev null", so no tun device is needed. The node serves one
// client at a time (point-to-point TLS); a new client replaces the previous
// one. The destructor stops the node and kills any client it can.

#include <gio/gio.h>

#include <string>
#include <vector>

#include "core/gobject_ptr.h"
#include "engine/engine_config.h"

namespace qel::test {

struct ClientProfileOptions {
    bool otherCa = false;       // trusts a CA that did not sign the node: the TLS handshake fails
    bool strayKey = false;      // a private key that does not belong to the client certificate
    bool encryptedKey = false;  // the client's key under a passphrase the profile does not hold
    std::string extraLines;     // placed before the inline blocks; end each line with "\n"
};

class OpenVpnNode {
public:
    enum class Transport { Udp, Tcp };

    // Starts the node and waits until it listens; throws std::runtime_error
    // when it does not within 10 seconds.
    explicit OpenVpnNode(Transport transport = Transport::Udp);
    ~OpenVpnNode();
    OpenVpnNode(const OpenVpnNode&) = delete;
    OpenVpnNode& operator=(const OpenVpnNode&) = delete;

    int port() const { return port_; }
    // A private scratch directory that lives as long as the fixture.
    const std::string& dir() const { return dir_; }

    std::string clientProfile(const ClientProfileOptions& options = {}) const;

    // The real OpenVPN program, the pkexec stand-in and this build's helper.
    static EngineConfig engineConfig();
    // Writes an executable shell script (body without the "#!/bin/sh" line)
    // into dir() and returns its path.
    std::string writeScript(const std::string& name, const std::string& body) const;

    // OpenVPN clients started below this process (through the helper) that
    // are still alive (zombies count as gone); the nodes themselves, this
    // process's own children, are not among them.
    std::vector<int> clientPids() const;
    bool waitForNoClients(int ms = 5000) const;

    // The node's own log so far, and how often a fragment occurs in it.
    std::string nodeLog() const;
    int countInNodeLog(const std::string& fragment) const;

    // Kills the node at once (as a crash or a lost link would), leaving its
    // clients alone; restart() starts it again on the same port.
    void kill();
    void restart();

    // Stops the node and kills the clients it may; the destructor does this too.
    void stop();

    // The installed OpenVPN program.
    static std::string openVpnPath();
    // The test PKI's directory.
    static std::string pkiDir();
    // Whether the process is alive and not a zombie.
    static bool alive(int pid);

private:
    void launch();
    void endNode(int signal);
    void removeDir();

    Transport transport_;
    std::string dir_;
    int port_ = 0;
    GObjectPtr<GSubprocess> node_;
};

}  // namespace qel::test
