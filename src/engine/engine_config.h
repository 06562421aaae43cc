#pragma once
// Where the engine finds the programs it runs and how long it waits for
// them. The defaults are this platform's; tests hand in their own paths so
// that they never depend on what the machine has installed there.

#include <cstdint>
#include <string>
#include <vector>

#include "openvpn/helper_protocol.h"

namespace qel {

struct EngineConfig {
    // Checked in this order; the first that exists as a file is used. The
    // administrator helper looks in the same places itself.
    std::vector<std::string> openVpnPaths{vpn_helper::kOpenVpnPaths.begin(), vpn_helper::kOpenVpnPaths.end()};
    std::string pkexec = "/usr/bin/pkexec";
    // The one program pkexec runs; refused unless only root can change it.
    std::string helper{vpn_helper::kInstalledPath};
    // How long the tunnel may take to come up after OpenVPN started.
    std::int64_t connectTimeoutMs = 45'000;
    // How long a disconnect waits for OpenVPN to end.
    std::int64_t stopTimeoutMs = 6'000;
};

}  // namespace qel
