#pragma once
// The user's polkit rule that lets the VPN connect without the
// administrator password (tools/vpn_helper/password_rule.h), written or
// removed by the helper under its own polkit action, which always asks.

#include <optional>
#include <string>

#include "core/task.h"

namespace qel {

// Runs "pkexec --disable-internal-agent helper password-rule on|off" and
// completes with nullopt once the rule is written (on) or gone (off), else
// with what went wrong: pkexec's refusals as for a connect (the prompt
// dismissed, the password refused, no agent), the helper's own line.
Task<std::optional<std::string>> setPasswordRule(std::string pkexec, std::string helper, bool on);

}  // namespace qel
