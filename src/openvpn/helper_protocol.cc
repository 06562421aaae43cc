/*
 * Writes and parses the line that announces a request's password size, profile size and two flags,
 * and checks passwords and session directory names by their form alone. Parsing is strict: each
 * value has one accepted spelling, and any mismatch yields nullopt or false, not a partial result.
 */
#include "openvpn/helper_protocol.h"

#include <algorithm>
#include <charconv>

#include "openvpn/profile_filter.h"

namespace qel::vpn_helper {

namespace {

constexpr std::string_view kMagic = "tavrio-qel-vpn 2 ";

bool isLowerAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// A decimal number without sign, spaces or leading zeros.
std::optional<std::size_t> number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so "12x" is caught by the end check and an overflow
    // by ec.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<bool> flag(std::string_view text) {
    if (text == "0") return false;
    if (text == "1") return true;
    return std::nullopt;
}

}  // namespace

std::string requestHeader(const RequestHeader& header) {
    return std::string(kMagic) + std::to_string(header.passwordSize) + " " + std::to_string(header.profileSize) +
           (header.blockOutsideVpn ? " 1" : " 0") + (header.allowLocalNetwork ? " 1" : " 0") + "\n";
}

// The line must come without the newline that requestHeader appends, or the last flag would read
// "1\n" and fail.
std::optional<RequestHeader> parseRequestHeader(std::string_view line) {
    if (!line.starts_with(kMagic)) return std::nullopt;
    line.remove_prefix(kMagic.size());
    // Exactly four fields, one space between each; a trailing space makes a fifth.
    std::string_view fields[4];
    std::size_t count = 0;
    for (std::size_t start = 0;; ++count) {
        const auto space = line.find(' ', start);
        // On the last field space is npos, and substr clamps the huge length to the end of the
        // line. Fields past the fourth are counted but not stored.
        if (count < 4) fields[count] = line.substr(start, space - start);
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    // count is the number of spaces here: "24 900 1 0" leaves it at 3, hence four fields.
    if (count + 1 != 4) return std::nullopt;
    auto password = number(fields[0]);
    auto profile = number(fields[1]);
    auto block = flag(fields[2]);
    auto local = flag(fields[3]);
    if (!password || !profile || !block || !local || *password != kPasswordLength || *profile > kMaxProfileBytes)
        return std::nullopt;
    return RequestHeader{*password, *profile, *block, *local};
}

bool wellFormedPassword(std::string_view password) {
    return password.size() == kPasswordLength && std::all_of(password.begin(), password.end(), isLowerAlnum);
}

std::optional<uid_t> sessionUser(std::string_view name) {
    if (!name.starts_with(kSessionPrefix)) return std::nullopt;
    name.remove_prefix(kSessionPrefix.size());
    // Splits at the first dash; a second one lands in the suffix and fails the character test
    // there.
    const auto dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto uid = number(name.substr(0, dash));
    const auto suffix = name.substr(dash + 1);
    // mkdtemp fills in letters and digits only.
    const bool madeByMkdtemp =
        suffix.size() == kSessionSuffixLength &&
        std::all_of(suffix.begin(), suffix.end(), [](char c) { return isLowerAlnum(c) || (c >= 'A' && c <= 'Z'); });
    // The round trip through uid_t rejects numbers too large for it: with 32 bits, 4294967296
    // would otherwise become 0, which is root.
    if (!uid || !madeByMkdtemp || *uid != std::size_t(uid_t(*uid))) return std::nullopt;
    return uid_t(*uid);
}

// Compares text only and doesn't touch the disk; a deeper path or trailing slash fails, as the
// suffix takes no slash.
bool isSessionDir(std::string_view path) {
    const auto root = std::string(kSessionRoot) + "/";
    return path.starts_with(root) && sessionUser(path.substr(root.size())).has_value();
}

}  // namespace qel::vpn_helper
