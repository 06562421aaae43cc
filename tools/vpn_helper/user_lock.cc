/*
 * Takes a per-user flock without waiting. A lock held elsewhere leaves fd_ at -1, which held()
 * reports, while other failures throw HelperFailure.
 */
#include "user_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "helper_failure.h"
#include "openvpn/helper_protocol.h"
#include "session_directory.h"

namespace qel::vpn_helper {

UserLock::UserLock(uid_t uid) {
    const int root = openSessionRoot();
    const std::string name = "user-" + std::to_string(uid) + ".lock";
    int fd = openat(root, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int openError = errno;
    close(root);
    const std::string path = std::string(kSessionRoot) + "/" + name;
    if (fd < 0) throw HelperFailure("Could not open " + path + ": " + std::strerror(openError));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
        close(fd);
        throw HelperFailure(path + " is not a file of the administrator's.");
    }
    // LOCK_NB makes a taken lock return EWOULDBLOCK at once; only an interrupted call is repeated.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int lockError = errno;
        close(fd);
        if (lockError == EWOULDBLOCK) return;
        throw HelperFailure("Could not lock " + path + ": " + std::strerror(lockError));
    }
    fd_ = fd;
}

// Closing the descriptor releases the lock. The file stays: were it unlinked, two helpers could
// each lock a different file under one name.
UserLock::~UserLock() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace qel::vpn_helper
