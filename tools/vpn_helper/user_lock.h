#pragma once
// One VPN session per user: an exclusive lock on a root-owned file in the
// session root, "user-<uid>.lock", held for the helper's whole life. The
// lock ends with the process, so a helper that dies leaves nothing stale.

#include <sys/types.h>

namespace qel::vpn_helper {

class UserLock {
public:
    // Tries to take uid's lock. Throws HelperFailure when the lock file
    // cannot be made safely.
    explicit UserLock(uid_t uid);
    ~UserLock();
    UserLock(const UserLock&) = delete;
    UserLock& operator=(const UserLock&) = delete;

    // false when another helper holds it.
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace qel::vpn_helper
