/*
 * Resolves a path's links, then requires the result and each directory up to "/" to be root's and
 * closed to group and other writes.
 */
#include "engine/root_protected.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace qel {

namespace {

bool rootOnly(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool rootProtected(const std::string& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return false;
    std::string at = resolved;
    while (true) {
        if (!rootOnly(at)) return false;
        if (at == "/") return true;
        auto slash = at.rfind('/');
        // For "/usr" the slash is at 0; substr would give "", which lstat rejects.
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
}

}  // namespace qel
