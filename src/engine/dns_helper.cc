#include "engine/dns_helper.h"

#include <sys/stat.h>

namespace qel {

namespace {

// OpenVPN splits a command like a shell line: a double-quoted word keeps
// its spaces, and a backslash keeps the next character as it is.
std::string quoted(const std::string& word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::optional<std::string> dnsStepBeside(const std::string& helperPath) {
    const auto slash = helperPath.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string path = helperPath.substr(0, slash + 1) + std::string(kDnsStepName);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return path;
}

std::vector<std::string> dnsStepOptions(const std::string& program) {
    const std::string command = quoted(program);
    return {"--script-security", "2",         "--up", command + " up", "--route-up", command + " route-up", "--down",
            command + " down",   "--down-pre"};
}

}  // namespace qel
