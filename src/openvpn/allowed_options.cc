#include "openvpn/allowed_options.h"

#include <algorithm>
#include <array>

namespace qel {

namespace {

enum class Rule {
    Any,          // any arguments: none of them names a file, a program or a user
    InlineOnly,   // key material: "[inline]" only; the block form is allowedBlock's
    InlineOrNot,  // an inline block, or arguments that are values, not files
    Proto,        // a client transport
    Remote,       // host, port, and optionally a client transport
    Dev,          // a plain interface name
    DevType,      // tun or tap
    HttpProxy,    // no credentials file: none, "", auto or auto-nct
    SocksProxy,   // host and port only: its third argument is a credentials file
    AuthRetry,    // never asks on a console
    Providers,    // OpenSSL's own providers by name, never a path
    Ciphers,      // data-channel ciphers: never "none"
    TlsCiphers,   // TLS cipher strings: nothing without encryption or authentication
    CertProfile,  // never "insecure" (OpenSSL's security level 0)
    Refuse,       // the whole profile goes: static keys, no TLS
};

struct Entry {
    std::string_view name;
    Rule rule;
};

// The one table. Decided from the OpenVPN 2.6 manual; sorted by name.
constexpr std::array kAllowed = std::to_array<Entry>({
    {"allow-compression", Rule::Any},
    {"allow-pull-fqdn", Rule::Any},
    {"auth", Rule::Any},
    {"auth-nocache", Rule::Any},
    {"auth-retry", Rule::AuthRetry},
    // Without an inline block it would ask on a console or read a file.
    {"auth-user-pass", Rule::InlineOnly},
    {"block-ipv6", Rule::Any},
    {"ca", Rule::InlineOnly},
    {"cert", Rule::InlineOnly},
    {"cipher", Rule::Ciphers},
    {"client", Rule::Any},
    {"comp-lzo", Rule::Any},
    {"compat-mode", Rule::Any},
    {"compress", Rule::Any},
    {"connect-retry", Rule::Any},
    {"connect-retry-max", Rule::Any},
    {"connect-timeout", Rule::Any},
    {"crl-verify", Rule::InlineOnly},
    {"data-ciphers", Rule::Ciphers},
    {"data-ciphers-fallback", Rule::Ciphers},
    {"dev", Rule::Dev},
    {"dev-type", Rule::DevType},
    {"dhcp-option", Rule::Any},
    {"disable-dco", Rule::Any},
    {"dns", Rule::Any},
    {"ecdh-curve", Rule::Any},
    {"explicit-exit-notify", Rule::Any},
    {"extra-certs", Rule::InlineOnly},
    {"fast-io", Rule::Any},
    {"float", Rule::Any},
    {"fragment", Rule::Any},
    {"hand-window", Rule::Any},
    {"http-proxy", Rule::HttpProxy},
    {"http-proxy-option", Rule::Any},
    {"http-proxy-user-pass", Rule::InlineOnly},
    {"ifconfig", Rule::Any},
    {"ifconfig-ipv6", Rule::Any},
    {"ifconfig-nowarn", Rule::Any},
    // Never turns anything on: an option it names still has to pass here.
    {"ignore-unknown-option", Rule::Any},
    {"inactive", Rule::Any},
    {"keepalive", Rule::Any},
    {"key", Rule::InlineOnly},
    {"key-direction", Rule::Any},
    {"link-mtu", Rule::Any},
    {"mssfix", Rule::Any},
    {"mtu-disc", Rule::Any},
    {"mute", Rule::Any},
    {"mute-replay-warnings", Rule::Any},
    {"ncp-ciphers", Rule::Ciphers},
    {"nobind", Rule::Any},
    {"ns-cert-type", Rule::Any},
    {"peer-fingerprint", Rule::InlineOrNot},
    {"persist-key", Rule::Any},
    {"persist-local-ip", Rule::Any},
    {"persist-remote-ip", Rule::Any},
    {"persist-tun", Rule::Any},
    {"ping", Rule::Any},
    {"ping-exit", Rule::Any},
    {"ping-restart", Rule::Any},
    {"ping-timer-rem", Rule::Any},
    {"pkcs12", Rule::InlineOnly},
    {"port", Rule::Any},
    {"proto", Rule::Proto},
    {"proto-force", Rule::Any},
    {"providers", Rule::Providers},
    {"pull", Rule::Any},
    {"pull-filter", Rule::Any},
    {"rcvbuf", Rule::Any},
    {"redirect-gateway", Rule::Any},
    {"redirect-private", Rule::Any},
    {"remote", Rule::Remote},
    {"remote-cert-eku", Rule::Any},
    {"remote-cert-ku", Rule::Any},
    {"remote-cert-tls", Rule::Any},
    {"remote-random", Rule::Any},
    {"remote-random-hostname", Rule::Any},
    {"reneg-bytes", Rule::Any},
    {"reneg-pkts", Rule::Any},
    {"reneg-sec", Rule::Any},
    {"replay-window", Rule::Any},
    {"resolv-retry", Rule::Any},
    {"route", Rule::Any},
    {"route-delay", Rule::Any},
    {"route-gateway", Rule::Any},
    {"route-ipv6", Rule::Any},
    {"route-metric", Rule::Any},
    {"route-nopull", Rule::Any},
    {"rport", Rule::Any},
    // A static key: no TLS, no client certificate check, the same key forever.
    {"secret", Rule::Refuse},
    {"server-poll-timeout", Rule::Any},
    {"session-timeout", Rule::Any},
    {"sndbuf", Rule::Any},
    {"socket-flags", Rule::Any},
    {"socks-proxy", Rule::SocksProxy},
    {"tls-auth", Rule::InlineOnly},
    {"tls-cert-profile", Rule::CertProfile},
    {"tls-cipher", Rule::TlsCiphers},
    {"tls-ciphersuites", Rule::TlsCiphers},
    {"tls-client", Rule::Any},
    {"tls-crypt", Rule::InlineOnly},
    {"tls-crypt-v2", Rule::InlineOnly},
    {"tls-exit", Rule::Any},
    {"tls-groups", Rule::Any},
    {"tls-timeout", Rule::Any},
    {"tls-version-max", Rule::Any},
    {"tls-version-min", Rule::Any},
    {"tran-window", Rule::Any},
    {"tun-mtu", Rule::Any},
    {"tun-mtu-extra", Rule::Any},
    {"tun-mtu-max", Rule::Any},
    {"txqueuelen", Rule::Any},
    {"verb", Rule::Any},
    {"verify-hash", Rule::InlineOrNot},
    {"verify-x509-name", Rule::Any},
});

static_assert(std::is_sorted(kAllowed.begin(), kAllowed.end(),
                             [](const Entry& a, const Entry& b) { return a.name < b.name; }),
              "the table is searched by halves");

constexpr std::string_view kInlineArgument = "[inline]";

constexpr std::array<std::string_view, 9> kClientProtos{"udp",  "udp4",       "udp6",        "tcp",        "tcp4",
                                                        "tcp6", "tcp-client", "tcp4-client", "tcp6-client"};

// The OpenSSL providers that ship with OpenSSL; any other name is looked up
// as a module file.
constexpr std::array<std::string_view, 4> kProviders{"base", "default", "fips", "legacy"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

const Entry* find(std::string_view name) {
    auto at = std::lower_bound(kAllowed.begin(), kAllowed.end(), name,
                               [](const Entry& e, std::string_view n) { return e.name < n; });
    return at != kAllowed.end() && at->name == name ? &*at : nullptr;
}

// Interface names as Linux takes them (at most 15 bytes), of characters
// that no script or tool reading them treats specially.
bool plainInterfaceName(std::string_view name) {
    if (name.empty() || name.size() > 15) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// The items of a list separated by any of the given characters, empty ones
// left out.
std::vector<std::string_view> items(std::string_view list, std::string_view separators) {
    std::vector<std::string_view> parts;
    while (!list.empty()) {
        auto at = list.find_first_of(separators);
        if (at != 0) parts.push_back(list.substr(0, at));
        if (at == std::string_view::npos) break;
        list.remove_prefix(at + 1);
    }
    return parts;
}

std::string upper(std::string_view text) {
    std::string result(text);
    for (auto& c : result)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return result;
}

// Data-channel cipher names of a cipher option, colon-separated as
// data-ciphers takes them; a leading "?" marks one as optional.
std::vector<std::string_view> cipherNames(const std::vector<std::string>& args) {
    std::vector<std::string_view> names;
    for (const auto& arg : args)
        for (auto name : items(arg, ":")) {
            if (name.starts_with('?')) name.remove_prefix(1);
            names.push_back(name);
        }
    return names;
}

// "none" is OpenVPN's own name for no encryption; "NULL" is OpenSSL's.
bool noEncryption(std::string_view cipher) {
    const auto name = upper(cipher);
    return name == "NONE" || name == "NULL";
}

// An OpenSSL cipher string that could pick a suite without encryption or
// without authentication, or lower OpenSSL's security level to 0 (which lets
// such suites back in). Removals ("!x", "-x") take nothing in.
bool weakTlsCiphers(const std::vector<std::string>& args) {
    for (const auto& arg : args)
        for (auto element : items(arg, ":, ")) {
            if (element.starts_with('!') || element.starts_with('-')) continue;
            for (auto part : items(element, "+")) {
                const auto name = upper(part);
                if (name.find("NULL") != std::string::npos || name == "@SECLEVEL=0") return true;
            }
        }
    return false;
}

Verdict judge(Rule rule, const std::vector<std::string>& args) {
    auto keepIf = [](bool kept) { return kept ? Verdict::Keep : Verdict::Drop; };
    switch (rule) {
        case Rule::Any:
        case Rule::InlineOrNot:
            return Verdict::Keep;
        case Rule::InlineOnly:
            return keepIf(!args.empty() && args[0] == kInlineArgument);
        case Rule::Proto:
            return keepIf(args.size() == 1 && oneOf(kClientProtos, args[0]));
        case Rule::Remote:
            return keepIf(args.size() < 3 || oneOf(kClientProtos, args[2]));
        case Rule::Dev:
            return keepIf(args.size() == 1 && plainInterfaceName(args[0]));
        case Rule::DevType:
            return keepIf(args.size() == 1 && (args[0] == "tun" || args[0] == "tap"));
        case Rule::HttpProxy:
            return keepIf(args.size() < 3 || args[2].empty() || args[2] == "auto" || args[2] == "auto-nct");
        case Rule::SocksProxy:
            return keepIf(args.size() < 3);
        case Rule::AuthRetry:
            return keepIf(args.size() == 1 && (args[0] == "none" || args[0] == "nointeract"));
        case Rule::Providers:
            return keepIf(
                std::all_of(args.begin(), args.end(), [](const std::string& p) { return oneOf(kProviders, p); }));
        case Rule::Ciphers: {
            const auto names = cipherNames(args);
            return std::any_of(names.begin(), names.end(), noEncryption) ? Verdict::Refuse : Verdict::Keep;
        }
        case Rule::TlsCiphers:
            return weakTlsCiphers(args) ? Verdict::Refuse : Verdict::Keep;
        case Rule::CertProfile:
            return !args.empty() && upper(args[0]) == "INSECURE" ? Verdict::Refuse : Verdict::Keep;
        case Rule::Refuse:
            return Verdict::Refuse;
    }
    return Verdict::Drop;
}

// Options that OpenVPN knows only on Windows, as its manual lists them
// ("route-method" is left out: OpenVPN on Linux reads it too). Sorted by name.
constexpr std::array<std::string_view, 11> kOtherSystemsOptions{
    "allow-nonadmin", "block-outside-dns", "dhcp-release", "dhcp-renew", "ip-win32",      "pause-exit",
    "register-dns",   "show-net-up",       "tap-sleep",    "win-sys",    "windows-driver"};

static_assert(std::is_sorted(kOtherSystemsOptions.begin(), kOtherSystemsOptions.end()));

}  // namespace

Verdict judgeDirective(std::string_view directive, const std::vector<std::string>& args) {
    const auto* entry = find(directive);
    return entry ? judge(entry->rule, args) : Verdict::Drop;
}

Verdict judgeBlock(std::string_view tag) {
    const auto* entry = find(tag);
    if (!entry) return Verdict::Drop;
    if (entry->rule == Rule::Refuse) return Verdict::Refuse;
    return entry->rule == Rule::InlineOnly || entry->rule == Rule::InlineOrNot ? Verdict::Keep : Verdict::Drop;
}

bool otherSystemsOption(std::string_view name) {
    return std::binary_search(kOtherSystemsOptions.begin(), kOtherSystemsOptions.end(), name);
}

std::span<const std::string_view> otherSystemsOptions() { return kOtherSystemsOptions; }

bool aeadCipher(std::string_view name) {
    const auto upperName = upper(name);
    return upperName.ends_with("-GCM") || upperName == "CHACHA20-POLY1305";
}

void EncryptionCheck::see(std::string_view directive, const std::vector<std::string>& args) {
    if (directive == "client" || directive == "tls-client") client_ = true;
    if (directive == "auth" && !args.empty() && upper(args[0]) == "NONE") authNone_ = true;
    if (const auto* entry = find(directive); entry && entry->rule == Rule::Ciphers)
        for (auto name : cipherNames(args))
            if (!aeadCipher(name)) unauthenticatedCipher_ = true;
}

bool EncryptionCheck::encryptedClient() const { return client_ && !(authNone_ && unauthenticatedCipher_); }

}  // namespace qel
