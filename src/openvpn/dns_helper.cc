/*
 * Finds the DNS step by swapping the last part of the helper's path for the step's name, and
 * builds the OpenVPN arguments that run it.
 */
#include "openvpn/dns_helper.h"

#include <sys/stat.h>

#include "openvpn/openvpn_words.h"

namespace qel {

std::optional<std::string> dnsStepBeside(const std::string& helperPath) {
    const auto slash = helperPath.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string path = helperPath.substr(0, slash + 1) + std::string(kDnsStepName);
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes too.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return path;
}

std::vector<std::string> dnsStepOptions(const std::string& program) {
    const std::string command = quoteOpenVpnWord(program);
    return {"--script-security", "2",         "--up", command + " up", "--route-up", command + " route-up", "--down",
            command + " down",   "--down-pre"};
}

}  // namespace qel
