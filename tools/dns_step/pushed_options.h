#pragma once
// What a server may set through the DNS step: name servers (dotted IPv4 or
// IPv6 text) and search domains (letters, digits, '-' and '.', at most 253
// bytes). Everything else a server pushes is dropped. Plain C++.

#include <string>
#include <string_view>
#include <vector>

namespace qel::dns_step {

struct DnsSettings {
    std::vector<std::string> servers;
    std::vector<std::string> domains;
    bool empty() const { return servers.empty() && domains.empty(); }
};

struct PushedDns {
    DnsSettings settings;
    // The options left out, as pushed, for one line each in the log.
    std::vector<std::string> dropped;
};

// Reads OpenVPN's foreign_option_N values, in order.
PushedDns readPushedOptions(const std::vector<std::string>& options);

bool isAddress(std::string_view text);
bool isHostName(std::string_view text);
// An interface name as the kernel allows it, without '/', ':' or spaces.
bool isDeviceName(std::string_view text);

}  // namespace qel::dns_step
