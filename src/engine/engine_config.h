#pragma once
// Where the engine finds the programs it runs and how long it waits for
// them. The defaults are this platform's; tests hand in their own paths so
// that they never depend on what the machine has installed there.

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

struct EngineConfig {
    // Checked in this order; the first that exists as a file is used.
    std::vector<std::string> openVpnPaths{"/usr/sbin/openvpn", "/usr/bin/openvpn", "/sbin/openvpn",
                                          "/usr/local/sbin/openvpn"};
    std::string pkexec = "/usr/bin/pkexec";
    std::string chmod = "/bin/chmod";
    // DNS helpers: systemd-resolved's when its directory exists, else
    // resolvconf's when that program exists.
    std::string resolvedDir = "/run/systemd/resolve";
    std::string resolvedHelper = "/etc/openvpn/update-systemd-resolved";
    std::string resolvconf = "/sbin/resolvconf";
    std::string resolvconfHelper = "/etc/openvpn/update-resolv-conf";
    // How long the tunnel may take to come up after OpenVPN started.
    std::int64_t connectTimeoutMs = 45'000;
    // How long a disconnect waits for OpenVPN to end.
    std::int64_t stopTimeoutMs = 6'000;
};

}  // namespace qel
