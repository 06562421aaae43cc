#pragma once
// The safe form of a downloaded OpenVPN profile. OpenVPN runs the profile as
// administrator: only allowed directives stay (allowed_options.h), and a
// profile that OpenVPN could read otherwise than this filter does is refused
// whole. Inline blocks, comments and kept lines stay exactly as given.
// Plain C++, so that the administrator helper applies the same rules.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The sentences for a refused profile, on both sides.
inline constexpr std::string_view kMalformedProfile = "The VPN profile is malformed and was not used.";
inline constexpr std::string_view kUnencryptedProfile =
    "This profile does not set up an encrypted client connection and was refused.";
// Also the engine's sentence when OpenVPN asks for a password.
inline constexpr std::string_view kPasswordProfile = "This profile needs a password that TAVRIO QEL cannot supply.";

// Larger profiles are refused: a service's profile is a few kilobytes.
inline constexpr std::size_t kMaxProfileBytes = 1 << 20;

struct SafeProfile {
    // Refused whole: a NUL byte, a line of 255 bytes or more outside an
    // inline key block, a block end hidden in such a line, or too large
    // (kMalformedProfile); or a static key, no TLS client, or encryption
    // turned off or weakened (kUnencryptedProfile); or an inline private key
    // under a passphrase (kPasswordProfile). Nothing of a refused
    // profile may run.
    bool malformed = false;
    std::string_view refusal;          // the sentence for a refused profile
    std::string text;                  // the profile without the dropped lines
    std::vector<std::string> ignored;  // the directive of each dropped line or block, in order
    // The longest "explicit-exit-notify" wait of the kept lines, in seconds
    // (0 when none; the largest int for a value that is no plain number).
    int exitNotify = 0;
    // The kept "dev" and "dev-type" (the last of each; "" when none) and
    // whether a kept line redirects the default gateway.
    std::string device;
    std::string deviceType;
    bool redirectsGateway = false;
};

SafeProfile safeProfile(std::string_view text);

// The kind of device a profile's OpenVPN opens: "dev-type" where given,
// else told by the "dev" name ("tun...", "tap...", "null"); Other for a
// profile OpenVPN would refuse for want of one.
enum class TunnelDevice { Tun, Tap, Null, Other };
TunnelDevice tunnelDevice(const SafeProfile& profile);

}  // namespace qel
