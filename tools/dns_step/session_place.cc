/*
 * Opens the working directory by its full name and returns the descriptor only if the name, the
 * protection of the session root, and the directory's identity, owner and mode all pass. The
 * caller owns the returned descriptor and must close it.
 */
#include "session_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "openvpn/helper_protocol.h"
#include "openvpn/root_protected.h"

namespace qel::dns_step {

int openSessionHere(std::string& error) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
        error = "The working directory cannot be named.";
        return -1;
    }
    const std::string path = cwd;
    if (!vpn_helper::isSessionDir(path) || !rootProtected(std::string(vpn_helper::kSessionRoot))) {
        error = "The working directory " + path + " is not a session directory.";
        return -1;
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat byName {
    }, here{};
    // byName comes from the open descriptor, not from a second look at the path, so the owner and
    // mode checked belong to the very directory returned.
    if (fd < 0 || fstat(fd, &byName) != 0 || stat(".", &here) != 0 || byName.st_dev != here.st_dev ||
        byName.st_ino != here.st_ino || byName.st_uid != 0 || (byName.st_mode & (S_IWGRP | S_IWOTH))) {
        if (fd >= 0) close(fd);
        error = "The session directory " + path + " is not the administrator's.";
        return -1;
    }
    return fd;
}

}  // namespace qel::dns_step
