#pragma once
// One run's directory under /run/tavrio-qel, "session-<uid>-XXXXXX": made
// fresh by root with mode 0711 (the user can reach a file by name, but not
// list or change the directory), holding the profile, the management
// password and OpenVPN's management settings readable by root only, and
// OpenVPN's log: root's, and readable by the user alone through an access
// control list, so that the app can read it and nobody can fill it.

#include <sys/types.h>

#include <string>

namespace qel::vpn_helper {

struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
};

// Makes sure kSessionRoot exists as root's, mode 0711, and opens it.
// Throws HelperFailure when it cannot be made safe.
int openSessionRoot();

// Ends what a session left in its directory (named in kSessionRoot, which
// rootFd is) and removes the directory with everything in it. OpenVPN
// must have ended: this runs for the helper's own session once it has,
// and for sessions a helper that died left behind.
void endRecordedSession(int rootFd, const std::string& name);

// Ends the sessions recorded for uid, whose lock the caller holds, and
// those of other users whose lock is free.
void endStaleSessions(uid_t uid);

class SessionDirectory {
public:
    // Throws HelperFailure when the directory or a file cannot be made safely.
    SessionDirectory(const User& user, const std::string& profile, const std::string& password);
    // Ends the session (endRecordedSession).
    ~SessionDirectory();
    SessionDirectory(const SessionDirectory&) = delete;
    SessionDirectory& operator=(const SessionDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const char* name) const { return path_ + "/" + name; }
    // OpenVPN's log, open for appending; the helper alone writes it.
    int logFd() const { return logFd_; }
    // A new file readable by root only.
    void writeRootFile(const char* name, const std::string& text);

private:
    void createLog(const User& user);
    void end();

    int rootFd_ = -1;
    std::string name_;
    std::string path_;
    int fd_ = -1;
    int logFd_ = -1;
};

}  // namespace qel::vpn_helper
