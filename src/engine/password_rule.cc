/*
 * Runs the helper through pkexec to switch the password rule, turning each way it can fail into a
 * message for the caller.
 */
#include "engine/password_rule.h"

#include "core/process.h"
#include "core/text.h"
#include "engine/helper_launch.h"
#include "openvpn/helper_modes.h"

namespace qel {

Task<std::optional<std::string>> setPasswordRule(std::string pkexec, std::string helper, bool on) {
    if (auto unusable = helperUnusable(pkexec, helper)) co_return unusable;
    // Without its internal agent pkexec fails when no agent is registered, instead of prompting on
    // a terminal.
    std::vector<std::string> argv{pkexec, "--disable-internal-agent", helper,
                                  std::string(vpn_helper::kPasswordRuleMode),
                                  std::string(on ? vpn_helper::kRuleOn : vpn_helper::kRuleOff)};
    auto result = co_await runProcess(std::move(argv));
    if (result.exitStatus == 0) co_return std::nullopt;
    if (auto refusal = pkexecRefusal(result.exitStatus, result.err)) co_return refusal;
    const auto text = trimText(result.err);
    // Empty error output gives "Could not change the password setting." with a full stop.
    co_return "Could not change the password setting" + (text.empty() ? std::string(".") : ": " + text);
}

}  // namespace qel
