#pragma once
// A real OpenVPN node on 127.0.0.1 for tests and benchmarks, with the client
// side to match: profiles, an engine configuration whose pkexec is a
// stand-in that runs the command directly (tests run as root), and a view
// of the OpenVPN client processes started through that stand-in.
//
//   qel::test::OpenVpnNode node;                 // UDP; Transport::Tcp also works
//   auto engine = qel::createConfiguredEngine(node.engineConfig(), onStage, onBytes, onLog);
//   co_await engine->connect(node.clientProfile());
//   ...
//   node.clientPids();                           // OpenVPN clients still alive
//
// Both ends use "dev null", so no tun device is needed. The node serves one
// client at a time (point-to-point TLS); a new client replaces the previous
// one. The destructor kills the node and any client the stand-in started.

#include <gio/gio.h>

#include <string>
#include <vector>

#include "core/gobject_ptr.h"
#include "engine/engine_config.h"

namespace qel::test {

struct ClientProfileOptions {
    bool otherCa = false;    // trusts a CA that did not sign the node: the TLS handshake fails
    bool strayKey = false;   // a private key that does not belong to the client certificate
    std::string extraLines;  // placed before the inline blocks; end each line with "\n"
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

    int port() const { return _port; }
    // A private scratch directory that lives as long as the fixture.
    const std::string& dir() const { return _dir; }

    std::string clientProfile(const ClientProfileOptions& options = {}) const;

    // The real OpenVPN program, fakePkexec() and no DNS helpers.
    EngineConfig engineConfig() const;
    // An executable stand-in for pkexec that records the shell command it
    // was given and then runs its arguments.
    const std::string& fakePkexec() const { return _fakePkexec; }
    // The command that fakePkexec() received last; "" before the first.
    std::string lastCommand() const;
    // Writes an executable shell script (body without the "#!/bin/sh" line)
    // into dir() and returns its path.
    std::string writeScript(const std::string& name, const std::string& body) const;

    // OpenVPN processes started through fakePkexec() that are still alive
    // (zombies count as gone).
    std::vector<int> clientPids() const;
    bool waitForNoClients(int ms = 5000) const;

    // The node's own log so far, and how often a fragment occurs in it.
    std::string nodeLog() const;
    int countInNodeLog(const std::string& fragment) const;

    // Stops the node and kills the clients; the destructor does this too.
    void stop();

    // The installed OpenVPN program.
    static std::string openVpnPath();
    // The test PKI's directory.
    static std::string pkiDir();

private:
    void removeDir();

    Transport _transport;
    std::string _dir;
    std::string _fakePkexec;
    int _port = 0;
    GObjectPtr<GSubprocess> _node;
};

}  // namespace qel::test
