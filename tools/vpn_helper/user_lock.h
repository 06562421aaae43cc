#pragma once
// One VPN session per user: an exclusive lock on a root-owned file in the
// session root, "user-<uid>.lock", held for the helper's whole life. The
// lock ends with the process, so a helper that dies leaves nothing stale.

#include "session_directory.h"

namespace qel::vpn_helper {

class UserLock {
public:
    // Throws HelperFailure with kInUse when another helper of the same user
    // holds the lock, or when the lock file cannot be made safely.
    explicit UserLock(const User& user);
    ~UserLock();
    UserLock(const UserLock&) = delete;
    UserLock& operator=(const UserLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace qel::vpn_helper
