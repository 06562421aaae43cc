#pragma once
// The user side of "one VPN session per user": an advisory lock on a file in
// the user's runtime directory, held from the helper's start to its end, so
// that a second window of the app can say the VPN is in use before asking
// for the administrator password. The helper keeps the rule itself; a claim
// that cannot be made (no usable runtime directory) holds nothing and
// leaves the judgement to it.

#include <string>

namespace qel {

class SessionClaim {
public:
    // The claim's file in the user's runtime directory.
    static std::string defaultPath();

    SessionClaim() = default;
    // Tries to take the claim on the file at path, creating it if needed.
    explicit SessionClaim(const std::string& path);
    ~SessionClaim();
    SessionClaim(SessionClaim&& other) noexcept;
    SessionClaim& operator=(SessionClaim&& other) noexcept;

    // Another process holds the claim.
    bool busy() const { return busy_; }

private:
    int fd_ = -1;
    bool busy_ = false;
};

}  // namespace qel
