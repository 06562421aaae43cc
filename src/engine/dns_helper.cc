#include "engine/dns_helper.h"

#include <sys/stat.h>

namespace qel {

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool isDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string chooseDnsHelper(const DnsHelperPaths& paths) {
    std::string candidate;
    if (isDir(paths.resolvedDir))
        candidate = paths.resolvedHelper;
    else if (exists(paths.resolvconf))
        candidate = paths.resolvconfHelper;
    return !candidate.empty() && isFile(candidate) ? candidate : "";
}

std::vector<std::string> dnsHelperOptions(const std::string& script) {
    if (script.empty()) return {};
    return {"--script-security", "2", "--up", script, "--down", script, "--down-pre"};
}

}  // namespace qel
