#pragma once
// One run's directory under /run/tavrio-qel: made fresh by root with mode
// 0711 (the user can reach a file by name, but not list or change the
// directory), holding the profile and the management password readable by
// root only, and OpenVPN's log, made in advance and owned by the user so
// that the app can read it. Removed with everything in it when the object
// goes.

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

class SessionDirectory {
public:
    // Throws HelperFailure when the directory or a file cannot be made safely.
    SessionDirectory(const User& user, const std::string& profile, const std::string& password);
    ~SessionDirectory();
    SessionDirectory(const SessionDirectory&) = delete;
    SessionDirectory& operator=(const SessionDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    void writeRootFile(const char* name, const std::string& text);
    void createLog(const User& user);
    void remove();

    std::string path_;
    int fd_ = -1;
};

}  // namespace qel::vpn_helper
