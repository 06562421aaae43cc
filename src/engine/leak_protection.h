#pragma once
// Leak protection as the engine takes and reports it. While it is on, the
// administrator helper drops this machine's traffic outside the tunnel from
// the connect until the user disconnects, a reconnect included.

#include <string_view>

namespace qel {

// The user's choice, taken by the next connect and sent in the helper's
// request.
struct ProtectionChoice {
    bool blockOutsideVpn = false;
    bool allowLocalNetwork = true;
};

enum class LeakProtection {
    // Not asked for, or ended with the session.
    Off,
    // The block holds (connected, or while OpenVPN is started again).
    Active,
    // Asked for, but the session does not route the default gateway through
    // a real tunnel (a split-tunnel profile, "dev null"): it runs without.
    NotAvailable,
};

inline constexpr std::string_view kProtectionNotAvailable = "Leak protection is not available for this node.";
inline constexpr std::string_view kProtectionSetupFailed =
    "Leak protection could not be set up, so the VPN was not started.";
inline constexpr std::string_view kTrafficBlocked = "Traffic blocked until the VPN is back";

}  // namespace qel
