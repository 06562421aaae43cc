#include "engine/allowed_options.h"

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
    {"cipher", Rule::Any},
    {"client", Rule::Any},
    {"comp-lzo", Rule::Any},
    {"compat-mode", Rule::Any},
    {"compress", Rule::Any},
    {"connect-retry", Rule::Any},
    {"connect-retry-max", Rule::Any},
    {"connect-timeout", Rule::Any},
    {"crl-verify", Rule::InlineOnly},
    {"data-ciphers", Rule::Any},
    {"data-ciphers-fallback", Rule::Any},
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
    {"inactive", Rule::Any},
    {"keepalive", Rule::Any},
    {"key", Rule::InlineOnly},
    {"key-direction", Rule::Any},
    {"link-mtu", Rule::Any},
    {"mssfix", Rule::Any},
    {"mtu-disc", Rule::Any},
    {"mute", Rule::Any},
    {"mute-replay-warnings", Rule::Any},
    {"ncp-ciphers", Rule::Any},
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
    {"push-peer-info", Rule::Any},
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
    {"secret", Rule::InlineOnly},
    {"server-poll-timeout", Rule::Any},
    {"session-timeout", Rule::Any},
    {"sndbuf", Rule::Any},
    {"socket-flags", Rule::Any},
    {"socks-proxy", Rule::SocksProxy},
    {"tls-auth", Rule::InlineOnly},
    {"tls-cert-profile", Rule::Any},
    {"tls-cipher", Rule::Any},
    {"tls-ciphersuites", Rule::Any},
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

bool judge(Rule rule, const std::vector<std::string>& args) {
    switch (rule) {
        case Rule::Any:
        case Rule::InlineOrNot:
            return true;
        case Rule::InlineOnly:
            return !args.empty() && args[0] == kInlineArgument;
        case Rule::Proto:
            return args.size() == 1 && oneOf(kClientProtos, args[0]);
        case Rule::Remote:
            return args.size() < 3 || oneOf(kClientProtos, args[2]);
        case Rule::Dev:
            return args.size() == 1 && plainInterfaceName(args[0]);
        case Rule::DevType:
            return args.size() == 1 && (args[0] == "tun" || args[0] == "tap");
        case Rule::HttpProxy:
            return args.size() < 3 || args[2].empty() || args[2] == "auto" || args[2] == "auto-nct";
        case Rule::SocksProxy:
            return args.size() < 3;
        case Rule::AuthRetry:
            return args.size() == 1 && (args[0] == "none" || args[0] == "nointeract");
        case Rule::Providers:
            return std::all_of(args.begin(), args.end(), [](const std::string& p) { return oneOf(kProviders, p); });
    }
    return false;
}

}  // namespace

bool allowedDirective(std::string_view directive, const std::vector<std::string>& args) {
    const auto* entry = find(directive);
    return entry && judge(entry->rule, args);
}

bool allowedBlock(std::string_view tag) {
    const auto* entry = find(tag);
    return entry && (entry->rule == Rule::InlineOnly || entry->rule == Rule::InlineOrNot);
}

}  // namespace qel
