#pragma once
// The administrator helper's two argument vectors, each matched by a polkit
// action of its own (exec.path and exec.argv1 in
// packaging/com.tavrio.qel.vpn-helper.policy):
//
//   <helper> connect                 one OpenVPN session (helper_protocol.h)
//   <helper> password-rule on|off    writes or removes the user's polkit
//                                    rule that lets connect run unasked
//
// The helper refuses every other vector. Plain C++, for both sides.

#include <string_view>

namespace qel::vpn_helper {

inline constexpr std::string_view kConnectMode = "connect";
inline constexpr std::string_view kPasswordRuleMode = "password-rule";
inline constexpr std::string_view kRuleOn = "on";
inline constexpr std::string_view kRuleOff = "off";

inline constexpr std::string_view kConnectAction = "com.tavrio.qel.vpn-helper.connect";
inline constexpr std::string_view kPasswordRuleAction = "com.tavrio.qel.vpn-helper.password-rule";

// The user's rule is kRuleDir + "/" + kRulePrefix + "<uid>.rules".
inline constexpr std::string_view kRuleDir = "/etc/polkit-1/rules.d";
inline constexpr std::string_view kRulePrefix = "49-tavrio-qel-";

inline constexpr std::string_view kBadArguments = "The VPN helper was started with arguments it does not take.";

}  // namespace qel::vpn_helper
