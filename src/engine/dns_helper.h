#pragma once
// Which DNS helper script OpenVPN calls, if any: systemd-resolved's when its
// directory exists, else resolvconf's when that program exists. Decided by
// the administrator helper, never by the user side. Plain C++.

#include <string>
#include <vector>

namespace qel {

struct DnsHelperPaths {
    std::string resolvedDir = "/run/systemd/resolve";
    std::string resolvedHelper = "/etc/openvpn/update-systemd-resolved";
    std::string resolvconf = "/sbin/resolvconf";
    std::string resolvconfHelper = "/etc/openvpn/update-resolv-conf";
};

// The chosen script, or "" for none. When systemd-resolved's directory
// exists but its script does not, resolvconf's is not tried.
std::string chooseDnsHelper(const DnsHelperPaths& paths);

// The OpenVPN arguments that make it call the script: seven, or none.
std::vector<std::string> dnsHelperOptions(const std::string& script);

}  // namespace qel
