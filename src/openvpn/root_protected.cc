#include "openvpn/root_protected.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace qel {

namespace {

// Owned by root and writable by nobody else. A directory that others may
// write into still protects its root-owned entries when it has the sticky
// bit (as /tmp does): nobody but root can then rename or remove them.
bool rootOnly(const std::string& path, bool isFile) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    if (st.st_uid != 0) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return !isFile && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

bool rootProtected(const std::string& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return false;
    std::string at = resolved;
    for (bool isFile = true;; isFile = false) {
        if (!rootOnly(at, isFile)) return false;
        if (at == "/") return true;
        auto slash = at.rfind('/');
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
}

}  // namespace qel
