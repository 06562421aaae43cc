#include "openvpn/server_addresses.h"

#include <arpa/inet.h>

#include "openvpn/openvpn_words.h"

namespace qel {

namespace {

// A word as it stands where OpenVPN reads it back unchanged, else quoted.
std::string wordText(const std::string& word) {
    bool plain = !word.empty() && word[0] != '#' && word[0] != ';';
    for (char c : word) plain = plain && !isOpenVpnSpace(c) && c != '"' && c != '\'' && c != '\\';
    return plain ? word : quoteOpenVpnWord(word);
}

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) line += (line.empty() ? "" : " ") + wordText(word);
    return line;
}

// "<name>" opens an inline block (whose lines are data), except
// "<connection>", whose lines are options like the profile's own.
bool opensInlineBlock(std::string_view line) {
    return line.starts_with('<') && !line.starts_with("</") && !line.starts_with("<connection>");
}

}  // namespace

bool isAddress(std::string_view host) {
    const std::string text(host);
    unsigned char buffer[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

std::string withServerAddresses(std::string_view profile, const AddressLookup& lookup) {
    std::string out;
    bool inInline = false;
    while (!profile.empty()) {
        const auto end = profile.find('\n');
        const auto line = profile.substr(0, end);
        profile.remove_prefix(end == std::string_view::npos ? profile.size() : end + 1);
        std::string_view trimmed = line;
        while (!trimmed.empty() && isOpenVpnSpace(trimmed.front())) trimmed.remove_prefix(1);
        if (inInline) {
            inInline = !trimmed.starts_with("</");
        } else if (opensInlineBlock(trimmed)) {
            inInline = true;
        } else if (auto words = openVpnWords(line); words && !words->empty()) {
            auto& directive = (*words)[0];
            dropDoubleDash(directive);
            if (directive == "remote-random-hostname") continue;
            const bool remote = directive == "remote";
            if ((remote || directive == "http-proxy" || directive == "socks-proxy") && words->size() >= 2 &&
                !isAddress((*words)[1])) {
                const auto addresses = lookup((*words)[1]);
                if (!addresses.empty()) {
                    const auto count = remote ? std::min(addresses.size(), kAddressesPerName) : 1;
                    for (std::size_t i = 0; i < count; ++i) {
                        (*words)[1] = addresses[i];
                        out += joined(*words) + "\n";
                    }
                    continue;
                }
            }
        }
        out += std::string(line) + "\n";
    }
    return out;
}

}  // namespace qel
