#pragma once
// The system's own lookup of a host name (getaddrinfo: /etc/hosts, DNS, as
// the machine is set up), for the helper before its block holds.

#include <string>
#include <vector>

namespace qel::vpn_helper {

// The name's addresses as text, each once, in the order the system gives
// them; none when the lookup fails.
std::vector<std::string> lookUpAddresses(const std::string& host);

}  // namespace qel::vpn_helper
