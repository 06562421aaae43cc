// The profile OpenVPN gets behind the block: its servers and proxies named
// by address, looked up beforehand.

#include "openvpn/server_addresses.h"

#include <gtest/gtest.h>

#include <map>

using namespace qel;

namespace {

// proxy.example has two addresses so that taking the first differs from taking both, and
// many.example has nine so that the limit of eight leaves out 192.0.2.9. The order counts, as the
// expected profiles list the addresses in it.
const std::map<std::string, std::vector<std::string>> kNames{
    {"vpn.example", {"198.51.100.7", "2001:db8::7"}},
    {"proxy.example", {"192.0.2.9", "192.0.2.10"}},
    {"many.example",
     {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4", "192.0.2.5", "192.0.2.6", "192.0.2.7", "192.0.2.8",
      "192.0.2.9"}},
};

struct Case {
    const char* what;
    std::string profile;
    std::string expected;
};

}  // namespace

TEST(ServerAddresses, NamesGiveWayToTheirAddresses) {
    std::vector<std::string> asked;
    // One lookup serves all cases, so asked gathers hosts across the whole table. An unknown name
    // such as nowhere.example gets an empty list, not an error.
    const AddressLookup lookup = [&](const std::string& host) {
        asked.push_back(host);
        const auto found = kNames.find(host);
        return found == kNames.end() ? std::vector<std::string>{} : found->second;
    };
    // Compared as whole text, line ends included: the double dash and the quotes are gone from
    // rewritten lines, and a dropped option takes its line with it.
    const std::vector<Case> cases{
        {"a remote by name: one line per address, port and transport kept",
         "client\nremote vpn.example 1194 udp\ndev tun\n",
         "client\nremote 198.51.100.7 1194 udp\nremote 2001:db8::7 1194 udp\ndev tun\n"},
        {"addresses stay, and are not looked up", "remote 203.0.113.4 443 tcp-client\nremote 2001:db8::1\n",
         "remote 203.0.113.4 443 tcp-client\nremote 2001:db8::1\n"},
        {"quoted and with OpenVPN's double dash", "--remote \"vpn.example\" 1194\n",
         "remote 198.51.100.7 1194\nremote 2001:db8::7 1194\n"},
        {"proxies take their first address", "http-proxy proxy.example 8080 auto\nsocks-proxy proxy.example\n",
         "http-proxy 192.0.2.9 8080 auto\nsocks-proxy 192.0.2.9\n"},
        {"random host names would undo it: dropped", "remote-random-hostname\nremote vpn.example\n",
         "remote 198.51.100.7\nremote 2001:db8::7\n"},
        {"inside a connection block too", "<connection>\nremote vpn.example 1194\n</connection>\n",
         "<connection>\nremote 198.51.100.7 1194\nremote 2001:db8::7 1194\n</connection>\n"},
        {"inline data is data", "<ca>\nremote vpn.example\n</ca>\nremote 192.0.2.1\n",
         "<ca>\nremote vpn.example\n</ca>\nremote 192.0.2.1\n"},
        {"a name without addresses stays", "remote nowhere.example 1194\n", "remote nowhere.example 1194\n"},
        {"at most eight addresses a name", "remote many.example\n",
         "remote 192.0.2.1\nremote 192.0.2.2\nremote 192.0.2.3\nremote 192.0.2.4\nremote 192.0.2.5\nremote "
         "192.0.2.6\nremote 192.0.2.7\nremote 192.0.2.8\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(withServerAddresses(c.profile, lookup), c.expected) << c.what;
    // An address that was looked up would get an empty list and could stay as it is, like
    // nowhere.example, so the comparison above might still pass; this check shows that the lookup
    // was skipped.
    for (const auto& host : asked) EXPECT_FALSE(isAddress(host)) << host;
}
