#pragma once
// The engine on a Linux desktop: OpenVPN from the system's usual places, the
// session directory under XDG_RUNTIME_DIR, administrator rights through
// pkexec's password prompt, and the distribution's DNS helper script.

#include "engine/root_openvpn_engine.h"

namespace qel {

class LinuxEngine : public RootOpenVpnEngine {
public:
    using RootOpenVpnEngine::RootOpenVpnEngine;

protected:
    std::optional<std::string> findOpenVpn() override;
    Task<std::string> sessionDir() override;
    Task<std::optional<std::string>> runAsRoot(std::string command) override;
    std::vector<std::string> extraOptions() override;
};

}  // namespace qel
