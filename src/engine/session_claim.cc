/*
 * Keeps an exclusive flock for as long as the object owns the descriptor; closing it ends the
 * claim, while the file stays.
 */
#include "engine/session_claim.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qel {

std::string SessionClaim::defaultPath() { return std::string(g_get_user_runtime_dir()) + "/tavrio-qel-vpn.lock"; }

SessionClaim::SessionClaim(const std::string& path) {
    // Without O_CLOEXEC a program started from this process would inherit the descriptor and could
    // keep the lock after it is closed here.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    int result;
    do {
        result = flock(fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return;
    // Must come before close, which may change errno; other lock errors leave busy_ false.
    busy_ = errno == EWOULDBLOCK;
    close(fd_);
    fd_ = -1;
}

SessionClaim::~SessionClaim() {
    if (fd_ >= 0) close(fd_);
}

SessionClaim::SessionClaim(SessionClaim&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), busy_(std::exchange(other.busy_, false)) {}

SessionClaim& SessionClaim::operator=(SessionClaim&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        busy_ = std::exchange(other.busy_, false);
    }
    return *this;
}

}  // namespace qel
