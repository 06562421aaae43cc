#pragma once
// OpenVPN's route variables at route-up, and the routes among them that
// outlive the tunnel device: those through the gateway the machine had
// before (route_net_gateway), such as the host route to the server
// (trusted_ip) and routes pushed with "net_gateway". The others go with
// the device. Plain C++.

#include <string>
#include <vector>

#include "session_record.h"

namespace qel::dns_step {

// dev, trusted_ip, route_net_gateway, route_*_N and route_ipv6_*_N from
// the environment, each only when its value has the expected form.
Fields routeFields(char* const* environment);

struct Route {
    std::string destination;  // "a.b.c.d/len"
    std::string gateway;
    std::string metric;  // "" when none
    bool operator==(const Route&) const = default;
};

// The IPv4 routes through route_net_gateway, the server's host route first.
std::vector<Route> survivingRoutes(const Fields& fields);

}  // namespace qel::dns_step
