#pragma once
// Starting the administrator helper through pkexec and holding the
// conversation of helper_protocol.h up to OpenVPN's start.

#include <optional>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/task.h"
#include "engine/root_run.h"

namespace qel {

inline constexpr std::string_view kPkexecMissing =
    "The password prompt (pkexec) is missing. Install it with: sudo apt install pkexec";
inline constexpr std::string_view kNoAgent =
    "No password prompt is available on this desktop (a polkit authentication agent is needed).";
inline constexpr std::string_view kHelperMissing = "The VPN helper program is not installed.";
inline constexpr std::string_view kHelperUnprotected =
    "The VPN helper program could be changed by others than the administrator, so it was not used.";

// Why pkexec cannot run the helper (pkexec or the helper missing, or the
// helper changeable by others than root), or nullopt.
std::optional<std::string> helperUnusable(const std::string& pkexec, const std::string& helper);

// What pkexec's exit status and standard error say when it ran nothing:
// 126 (password not given), 127 (kNoAgent when pkexec found no
// authentication agent, else not accepted); nullopt for any other status.
std::optional<std::string> pkexecRefusal(int exitStatus, const std::string& err);

// Runs "pkexec --disable-internal-agent helper connect" (no other argument) after
// checking that only root can change the helper, sends the request, opens
// OpenVPN's log when the helper names the session directory, and completes
// when OpenVPN listens or the helper has ended. Refuses with kInUse, before
// the password prompt, while another process of the user holds its session
// claim. Exit statuses map to messages: pkexec's refusals (pkexecRefusal),
// any other to "Could not start the VPN engine" with the helper's standard
// error (kInUse as it stands). Throws when pkexec cannot be started.
// Cancelling stop ends the launch where it is: pkexec is sent SIGTERM while
// the helper has not answered (the password prompt may be open: pkexec still
// runs as the user then, who may end it, and its prompt closes), the helper's
// input is closed, and the launch completes with a failure once the helper
// has ended and the session claim is released.
Task<RootRun> launchHelper(std::string pkexec, std::string helper, std::string password, std::string profile,
                           Cancellable stop = {});

}  // namespace qel
