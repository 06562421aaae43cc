#pragma once
// The DNS step OpenVPN runs as its up, route-up and down command
// (tools/dns_step): installed beside the administrator helper, found there
// by the helper, never chosen by the user side. Plain C++.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

inline constexpr std::string_view kDnsStepName = "tavrio-qel-dns";

// A root-only file in the session directory, made by the helper while its
// block outside the tunnel holds: the step then sends every query to the
// tunnel's servers ("~." and the link as default route) where it can.
inline constexpr const char* kRouteAllDnsMark = "route-all-dns";

// The DNS step in the directory of the helper at helperPath, when there is
// a regular file by that name.
std::optional<std::string> dnsStepBeside(const std::string& helperPath);

// The OpenVPN arguments that make it run the step at up, route-up and down
// (before the device closes): each command is the quoted path and the
// step's name, as OpenVPN splits a command.
std::vector<std::string> dnsStepOptions(const std::string& program);

}  // namespace qel
