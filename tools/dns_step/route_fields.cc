/*
 * Filters an environment down to well-formed route variables, then builds from them the IPv4
 * routes that use the earlier gateway. routeFields filters through wanted, which pairs each kind
 * of name with a check of its value. survivingRoutes checks the values it uses again, so it does
 * not depend on where its fields came from.
 */
#include "route_fields.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <string_view>

#include "pushed_options.h"

namespace qel::dns_step {

namespace {

constexpr int kMaxRoutes = 4096;

bool isIPv4(std::string_view text) {
    if (text.empty() || text.size() >= INET_ADDRSTRLEN) return false;
    in_addr a{};
    return inet_pton(AF_INET, std::string(text).c_str(), &a) == 1;
}

// isAddress takes either family, so what is left without IPv4 is IPv6.
bool isIPv6(std::string_view text) { return isAddress(text) && !isIPv4(text); }

bool isNumber(std::string_view text) {
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIPv6Network(std::string_view text) {
    auto slash = text.find('/');
    return slash != std::string_view::npos && isIPv6(text.substr(0, slash)) && isNumber(text.substr(slash + 1));
}

// Whether name=value is one of the kept variables with a well-formed value.
bool wanted(std::string_view name, std::string_view value) {
    if (name == "dev") return isDeviceName(value);
    if (name == "trusted_ip" || name == "route_net_gateway" || name == "route_vpn_gateway") return isIPv4(value);
    struct Kind {
        std::string_view prefix;
        bool (*valid)(std::string_view);
    };
    static constexpr Kind kinds[] = {
        {"route_network_", isIPv4},
        {"route_netmask_", isIPv4},
        {"route_gateway_", isIPv4},
        {"route_metric_", isNumber},
        {"route_ipv6_network_", isIPv6Network},
        {"route_ipv6_gateway_", isIPv6},
        {"route_ipv6_metric_", isNumber},
    };
    for (const auto& kind : kinds) {
        if (!name.starts_with(kind.prefix)) continue;
        // What follows the prefix must be a whole number from 1 to kMaxRoutes: "route_network_12"
        // passes, while "route_network_12x" stops at the x and is refused.
        auto index = name.substr(kind.prefix.size());
        int n = 0;
        auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), n);
        return ec == std::errc() && end == index.data() + index.size() && n >= 1 && n <= kMaxRoutes &&
               kind.valid(value);
    }
    return false;
}

// The prefix length of a contiguous netmask, or -1.
int prefixLength(const std::string& mask) {
    in_addr a{};
    if (inet_pton(AF_INET, mask.c_str(), &a) != 1) return -1;
    const uint32_t bits = ntohl(a.s_addr);
    const int length = std::popcount(bits);
    return (length == 0 ? bits == 0 : bits == ~uint32_t(0) << (32 - length)) ? length : -1;
}

}  // namespace

Fields routeFields(char* const* environment) {
    Fields fields;
    for (char* const* entry = environment; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        if (wanted(text.substr(0, eq), text.substr(eq + 1)))
            fields.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return fields;
}

std::vector<Route> survivingRoutes(const Fields& fields) {
    const std::string gateway = field(fields, "route_net_gateway");
    // An empty gateway must not get past here: it would equal the empty string that field gives
    // for a missing route_gateway_N, and such routes would be taken.
    if (!isIPv4(gateway)) return {};
    std::vector<Route> routes;
    if (const auto server = field(fields, "trusted_ip"); isIPv4(server))
        routes.push_back({server + "/32", gateway, ""});
    for (int n = 1; n <= kMaxRoutes; ++n) {
        const auto index = std::to_string(n);
        const auto network = field(fields, "route_network_" + index);
        // The first number without a network ends the list: with 1, 2 and 4 present, the loop
        // stops at 3. A route unfit for another reason is only skipped.
        if (network.empty()) break;
        if (field(fields, "route_gateway_" + index) != gateway) continue;
        const int length = prefixLength(field(fields, "route_netmask_" + index));
        if (!isIPv4(network) || length < 0) continue;
        const auto metric = field(fields, "route_metric_" + index);
        routes.push_back({network + "/" + std::to_string(length), gateway, isNumber(metric) ? metric : ""});
    }
    return routes;
}

}  // namespace qel::dns_step
