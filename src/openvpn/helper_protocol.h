#pragma once
// The conversation between the engine and the administrator helper
// (tools/vpn_helper), which pkexec starts with nothing but its standard
// input, output and error:
//
//   engine -> helper   "tavrio-qel-vpn 2 <password bytes> <profile bytes>
//                      <block 0|1> <local network 0|1>\n",
//                      the management password, the profile
//   helper -> engine   "dir <session directory>\n"
//   engine -> helper   "go\n"   (once the engine holds OpenVPN's log open)
//   helper -> engine   "blocked\n"   (only when the block outside the tunnel
//                                     holds, before OpenVPN starts)
//   helper -> engine   "started\n"   (OpenVPN listens on its management socket)
//
// Then the helper stays OpenVPN's parent: it stops OpenVPN and removes the
// session directory when the engine closes its standard input or sends
// "stop\n". Without the block it removes the directory and exits when
// OpenVPN ends. With the block it keeps the directory and its table when
// OpenVPN ends on its own, and on "restart\n" starts OpenVPN again there
// (answering "started\n" once it listens; the same management password),
// on "unblock\n" (the session does not route everything through the
// tunnel) drops its table and goes on as without the block. Its own
// failures end it with kFailureExit and one line on standard error. Plain
// C++, for both sides.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qel::vpn_helper {

// Where scripts/run and the package install the helper.
inline constexpr std::string_view kInstalledPath = "/usr/libexec/tavrio-qel/tavrio-qel-vpn-helper";

// OpenVPN's usual places, tried in this order.
inline constexpr std::array<std::string_view, 4> kOpenVpnPaths{"/usr/sbin/openvpn", "/usr/bin/openvpn", "/sbin/openvpn",
                                                               "/usr/local/sbin/openvpn"};

// Session directories: root-owned, mode 0711, one per run, named
// "session-<uid>-XXXXXX" after the user they were made for.
inline constexpr std::string_view kSessionRoot = "/run/tavrio-qel";
inline constexpr std::string_view kSessionPrefix = "session-";
inline constexpr std::size_t kSessionSuffixLength = 6;

inline constexpr std::size_t kPasswordLength = 12;
inline constexpr std::size_t kMaxHeaderBytes = 64;

inline constexpr std::string_view kDirPrefix = "dir ";
inline constexpr std::string_view kGo = "go";
inline constexpr std::string_view kStarted = "started";
inline constexpr std::string_view kBlocked = "blocked";
inline constexpr std::string_view kRestart = "restart";
inline constexpr std::string_view kUnblock = "unblock";
inline constexpr std::string_view kStop = "stop";

// The helper's failure when another helper of the same user still runs:
// one VPN session per user. The engine shows it as it stands.
inline constexpr std::string_view kInUse = "The VPN is already in use by another TAVRIO QEL window.";

// The helper's failure when the block outside the tunnel was asked for and
// nftables cannot be used: the VPN does not start without it.
inline constexpr std::string_view kBlockFailed = "Leak protection could not be set up, so the VPN was not started.";

// pkexec itself ends with 126 and 127; the helper's failures never do.
inline constexpr int kFailureExit = 1;

struct RequestHeader {
    std::size_t passwordSize = 0;
    std::size_t profileSize = 0;
    // Drop traffic outside the tunnel while the session lasts.
    bool blockOutsideVpn = false;
    // With the block: the local networks stay reachable (DNS excepted).
    bool allowLocalNetwork = true;
};

// The header line, with its line feed.
std::string requestHeader(const RequestHeader& header);
// A header line without its line feed; nothing unless it is well formed
// (each flag "0" or "1"), the password has kPasswordLength bytes and the
// profile is not larger than kMaxProfileBytes.
std::optional<RequestHeader> parseRequestHeader(std::string_view line);

// Whether a management password has the form the engine makes.
bool wellFormedPassword(std::string_view password);

// The user a session directory's name (without its parent) was made for:
// "session-<uid>-" and kSessionSuffixLength letters or digits; nothing for
// any other name.
std::optional<uid_t> sessionUser(std::string_view name);

// Whether a path reported on a "dir" line names a session directory
// directly inside kSessionRoot.
bool isSessionDir(std::string_view path);

}  // namespace qel::vpn_helper
