#pragma once
// With the block outside the tunnel, OpenVPN must not need DNS: the helper
// looks up the names of the servers and proxies a profile names before the
// block holds, and OpenVPN gets the profile with addresses in their place.
// Plain C++, the lookup handed in.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The addresses of a host name, as text; none when it has none.
using AddressLookup = std::function<std::vector<std::string>(const std::string& host)>;

// A "remote" line keeps this many of its name's addresses, one line each.
inline constexpr std::size_t kAddressesPerName = 8;

// Whether host is an IPv4 or IPv6 address as OpenVPN reads one.
bool isAddress(std::string_view host);

// The profile with every "remote", "http-proxy" and "socks-proxy" host that
// is a name replaced by its addresses: a "remote" line by one line per
// address, a proxy line by its first address; "remote-random-hostname",
// which would turn the addresses back into names, goes. A name without
// addresses stays as it is (OpenVPN's own lookup then fails behind the
// block, and the connect with it). Inline blocks are left alone.
std::string withServerAddresses(std::string_view profile, const AddressLookup& lookup);

}  // namespace qel
