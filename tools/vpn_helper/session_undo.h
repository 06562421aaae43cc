#pragma once
// Takes back what a session did outside its tunnel device, from the DNS
// step's records in its directory: the DNS settings (RevertLink or
// resolvconf -d) and the routes through the machine's own gateway, which
// outlive the device. For a session that ended any way at all, and for a
// stale session directory. Bounded: at most kUndoLimit in all.

#include <chrono>
#include <string>

namespace qel::vpn_helper {

inline constexpr auto kUndoLimit = std::chrono::seconds(2);

// Silent: nothing to tell, nobody to tell it to. Removes the records it
// acted on, so a second call does nothing.
void undoSession(const std::string& sessionDir);

// Undoes the session when it goes: declared after the session directory
// and before OpenVPN, it runs once OpenVPN has ended and before the
// directory is removed.
class SessionUndo {
public:
    explicit SessionUndo(std::string sessionDir) : dir_(std::move(sessionDir)) {}
    ~SessionUndo() { undoSession(dir_); }
    SessionUndo(const SessionUndo&) = delete;
    SessionUndo& operator=(const SessionUndo&) = delete;

private:
    std::string dir_;
};

}  // namespace qel::vpn_helper
