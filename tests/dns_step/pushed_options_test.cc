// What the DNS step keeps of a server's push, and which recorded routes it
// takes back: plain functions, no system involved.

#include "pushed_options.h"

#include <gtest/gtest.h>

#include "route_fields.h"

using namespace qel::dns_step;

// Each table entry is parsed on its own, so the outcome can be pinned on that one option: a kept
// option must fill the settings and leave nothing dropped, a refused one the reverse.
TEST(DnsStep, KeepsOnlyNameServersAndPlainDomains) {
    struct Case {
        std::string option;
        bool kept;
    };
    // The length limit is tested from both sides: 253 characters are kept, and the entry that
    // appends one more letter, making 254, is dropped.
    const std::string longest(253, 'a');
    for (const auto& c : std::vector<Case>{
             {"dhcp-option DNS 10.8.0.1", true},
             {"dhcp-option DNS6 fd00::53", true},
             {"dhcp-option DOMAIN corp.example", true},
             {"dhcp-option DOMAIN-SEARCH a-b.example", true},
             {"dhcp-option ADAPTER_DOMAIN_SUFFIX x1.example", true},
             {"dhcp-option DOMAIN " + longest, true},
             {"dhcp-option DOMAIN " + longest + "a", false},
             {"dhcp-option DOMAIN /*/*/*", false},
             {"dhcp-option DOMAIN $(id)", false},
             {"dhcp-option DOMAIN `id`", false},
             {"dhcp-option DOMAIN a;b", false},
             {"dhcp-option DOMAIN ", false},
             {"dhcp-option DNS 10.8.0.256", false},
             {"dhcp-option DNS 10.8.0", false},
             {"dhcp-option DNS fd00::53", false},
             {"dhcp-option DNS6 10.8.0.1", false},
             {"dhcp-option DNS6 fd00::53%eth0", false},
             {"dhcp-option DNS 10.8.0.1 10.8.0.2", false},
             {"dhcp-option DNS  10.8.0.1", false},
             {"dhcp-option dns 10.8.0.1", false},
             {"dhcp-option NTP 10.8.0.1", false},
             {"dhcp-option WINS 10.8.0.1", false},
             {"block-outside-dns", false},
             {"", false},
         }) {
        const auto pushed = readPushedOptions({c.option});
        // Together the two checks rule out silent loss: a refused option must also be reported in
        // dropped, even when it is the empty string.
        EXPECT_EQ(pushed.dropped.empty(), c.kept) << c.option;
        EXPECT_EQ(pushed.settings.empty(), !c.kept) << c.option;
    }
    const auto both = readPushedOptions({"dhcp-option DNS 10.8.0.1", "dhcp-option DOMAIN a.example",
                                         "dhcp-option DNS 10.8.0.1", "dhcp-option DNS6 fd00::1"});
    EXPECT_EQ(both.settings.servers, (std::vector<std::string>{"10.8.0.1", "fd00::1"}));
    EXPECT_EQ(both.settings.domains, (std::vector<std::string>{"a.example"}));
}

TEST(DnsStep, TakesBackOnlyTheRoutesThroughTheMachinesOwnGateway) {
    const Fields fields{{"dev", "tun0"},
                        {"trusted_ip", "192.0.2.1"},
                        {"route_net_gateway", "10.0.0.1"},
                        {"route_network_1", "198.51.100.0"},
                        {"route_netmask_1", "255.255.255.0"},
                        {"route_gateway_1", "10.0.0.1"},
                        {"route_metric_1", "50"},
                        {"route_network_2", "10.9.0.0"},
                        {"route_netmask_2", "255.255.0.0"},
                        {"route_gateway_2", "10.8.0.5"},
                        {"route_network_3", "203.0.113.0"},
                        {"route_netmask_3", "255.0.255.0"},
                        {"route_gateway_3", "10.0.0.1"}};
    EXPECT_EQ(survivingRoutes(fields),
              (std::vector<Route>{{"192.0.2.1/32", "10.0.0.1", ""}, {"198.51.100.0/24", "10.0.0.1", "50"}}));

    // Only variables of the expected form are recorded at all.
    std::vector<std::string> text{
        "route_net_gateway=10.0.0.1", "trusted_ip=192.0.2.1/*",         "route_network_1=$(id)",
        "route_gateway_x=10.0.0.1",   "route_ipv6_network_1=fd00::/64", "PATH=/bin",
        "route_metric_1=5 0"};
    // The array has the shape of a process environment: pointers into text, ended by a null, so
    // text must stay unchanged while it is used.
    std::vector<char*> environment;
    for (auto& entry : text) environment.push_back(entry.data());
    environment.push_back(nullptr);
    EXPECT_EQ(routeFields(environment.data()),
              (Fields{{"route_net_gateway", "10.0.0.1"}, {"route_ipv6_network_1", "fd00::/64"}}));
}
