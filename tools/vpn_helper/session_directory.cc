#include "session_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/helper_protocol.h"
#include "engine/root_protected.h"
#include "helper_failure.h"

namespace qel::vpn_helper {

namespace {

constexpr mode_t kReachableOnly = 0711;

[[noreturn]] void fail(const std::string& what) { throw HelperFailure(what + ": " + std::strerror(errno)); }

// Opens the directory without following a symbolic link, and makes sure it
// is root's, not writable by anyone else, and of mode 0711.
int openRootDirectory(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail("Could not open " + path);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        close(fd);
        throw HelperFailure(path + " is not a directory of the administrator's.");
    }
    if ((st.st_mode & 07777) != kReachableOnly && fchmod(fd, kReachableOnly) != 0) {
        close(fd);
        fail("Could not protect " + path);
    }
    return fd;
}

void writeAll(int fd, const std::string& text, const std::string& path) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("Could not write " + path);
        done += std::size_t(n);
    }
}

}  // namespace

int openSessionRoot() {
    const std::string root(kSessionRoot);
    const std::string parent = root.substr(0, root.rfind('/'));
    if (!rootProtected(parent)) throw HelperFailure(parent + " is not protected by the administrator.");
    // umask 077 would leave a new one at 0700; openRootDirectory sets 0711.
    if (mkdir(root.c_str(), kReachableOnly) != 0 && errno != EEXIST) fail("Could not create " + root);
    return openRootDirectory(root);
}

SessionDirectory::SessionDirectory(const User& user, const std::string& profile, const std::string& password) {
    const std::string root(kSessionRoot);
    close(openSessionRoot());

    std::string name = root + "/" + std::string(kSessionPrefix) + "XXXXXX";
    if (!mkdtemp(name.data())) fail("Could not create a session directory in " + root);
    path_ = name;
    try {
        fd_ = openRootDirectory(path_);
        writeRootFile("session.ovpn", profile);
        writeRootFile("mgmt.pw", password);
        createLog(user);
    } catch (const HelperFailure&) {
        if (fd_ < 0) fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        remove();
        throw;
    }
}

SessionDirectory::~SessionDirectory() { remove(); }

void SessionDirectory::writeRootFile(const char* name, const std::string& text) {
    int fd = openat(fd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("Could not create " + file(name));
    writeAll(fd, text, file(name));
    close(fd);
}

void SessionDirectory::createLog(const User& user) {
    int fd = openat(fd_, "openvpn.log", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("Could not create " + file("openvpn.log"));
    const bool given = fchown(fd, user.uid, user.gid) == 0;
    close(fd);
    if (!given) fail("Could not hand " + file("openvpn.log") + " to " + user.name);
}

// Removes every entry (OpenVPN adds its socket) and then the directory.
void SessionDirectory::remove() {
    if (fd_ < 0) {
        if (!path_.empty()) rmdir(path_.c_str());
        return;
    }
    std::vector<std::string> names;
    const int listing = dup(fd_);
    if (DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr) {
        while (const dirent* entry = readdir(dir)) {
            std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..") names.push_back(entryName);
        }
        closedir(dir);
    } else if (listing >= 0) {
        close(listing);
    }
    for (const auto& entryName : names)
        if (unlinkat(fd_, entryName.c_str(), 0) != 0 && errno == EISDIR) unlinkat(fd_, entryName.c_str(), AT_REMOVEDIR);
    close(fd_);
    fd_ = -1;
    rmdir(path_.c_str());
}

}  // namespace qel::vpn_helper
