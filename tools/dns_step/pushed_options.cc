/*
 * Sorts the option strings a server pushed into settings to apply and strings to list as dropped.
 * A string must split into exactly three words, the first being dhcp-option; the second then picks
 * the list and the check that the third must pass. The checks keep no state and are shared with
 * the code that reads route variables and saved records.
 */
#include "pushed_options.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>

namespace qel::dns_step {

namespace {

constexpr std::size_t kMaxHostName = 253;
// Far beyond any real server's list; keeps what reaches resolv.conf small.
constexpr std::size_t kMaxEach = 32;

bool isAddressOf(int family, std::string_view text) {
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
    const std::string copy(text);
    unsigned char bytes[16];
    return inet_pton(family, copy.c_str(), bytes) == 1;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t space = text.find(' ', at);
        if (space == std::string_view::npos) space = text.size();
        out.push_back(text.substr(at, space - at));
        at = space + 1;
    }
    return out;
}

// A value already listed counts as accepted and is not added twice. Once the list holds kMaxEach
// entries even a repeat is refused, because the size is tested first.
bool add(std::vector<std::string>& list, std::string_view value) {
    if (list.size() >= kMaxEach) return false;
    if (std::find(list.begin(), list.end(), value) == list.end()) list.emplace_back(value);
    return true;
}

bool accept(std::string_view option, DnsSettings& settings) {
    const auto w = words(option);
    if (w.size() != 3 || w[0] != "dhcp-option") return false;
    if (w[1] == "DNS") return isAddressOf(AF_INET, w[2]) && add(settings.servers, w[2]);
    if (w[1] == "DNS6") return isAddressOf(AF_INET6, w[2]) && add(settings.servers, w[2]);
    if (w[1] == "DOMAIN" || w[1] == "DOMAIN-SEARCH" || w[1] == "ADAPTER_DOMAIN_SUFFIX")
        return isHostName(w[2]) && add(settings.domains, w[2]);
    return false;
}

}  // namespace

bool isAddress(std::string_view text) { return isAddressOf(AF_INET, text) || isAddressOf(AF_INET6, text); }

bool isHostName(std::string_view text) {
    if (text.empty() || text.size() > kMaxHostName) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

bool isDeviceName(std::string_view text) {
    // IF_NAMESIZE counts the terminating null, so the longest name has one character fewer.
    if (text.empty() || text.size() >= IF_NAMESIZE || text == "." || text == "..") return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

PushedDns readPushedOptions(const std::vector<std::string>& options) {
    PushedDns pushed;
    for (const auto& option : options)
        if (!accept(option, pushed.settings)) pushed.dropped.push_back(option);
    return pushed;
}

}  // namespace qel::dns_step
