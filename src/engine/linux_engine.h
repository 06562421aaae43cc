#pragma once
// The engine on a Linux desktop: OpenVPN from the system's usual places, and
// the administrator side through pkexec's password prompt, which runs the
// root-owned helper program (tools/vpn_helper). The helper makes the session
// directory under /run/tavrio-qel and chooses the DNS helper script itself.

#include "engine/root_openvpn_engine.h"

namespace qel {

class LinuxEngine : public RootOpenVpnEngine {
public:
    using RootOpenVpnEngine::RootOpenVpnEngine;

protected:
    std::optional<std::string> findOpenVpn() override;
    Task<RootRun> runAsRoot(std::string password, std::string profile, Cancellable stop) override;
};

}  // namespace qel
