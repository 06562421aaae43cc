/*
 * Creates, fills and removes the per-session directories under the session root, addressing
 * entries relative to open directory descriptors. The SessionDirectory constructor opens the root,
 * makes a uniquely named directory in it, then writes the root-only files and the log. Its
 * destructor and its failure path both go through end(), which closes the descriptors and passes
 * the name to endRecordedSession. endStaleSessions reaches that same function for leftovers, but
 * takes a UserLock before it touches another user's directory.
 */
#include "session_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "helper_failure.h"
#include "openvpn/helper_protocol.h"
#include "openvpn/root_protected.h"
#include "user_lock.h"

namespace qel::vpn_helper {

namespace {

constexpr mode_t kReachableOnly = 0711;

[[noreturn]] void fail(const std::string& what) { throw HelperFailure(what + ": " + std::strerror(errno)); }

// Opens a directory without following a symbolic link, and makes sure it
// is root's, not writable by anyone else, and of mode 0711.
int openRootDirectory(int at, const std::string& path) {
    int fd = openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail("Could not open " + path);
    struct stat st {};
    // Checked on the open descriptor, not the path, so the result holds for the very directory
    // that later calls use.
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

// A write may take only part of the text, so done advances by what went out; an interrupted write
// is repeated from the same place.
void writeAll(int fd, const std::string& text, const std::string& path) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("Could not write " + path);
        done += std::size_t(n);
    }
}

// The kernel's "system.posix_acl_access" value: a version, then entries of
// tag, permissions and id, all little-endian, sorted by tag.
std::string accessAcl(uid_t reader) {
    constexpr std::uint32_t kVersion = 2, kNoId = ~0U;
    constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
    constexpr std::uint16_t kRead = 4, kWrite = 2;
    std::string value;
    // Appends the low bytes of n, lowest first: put(1000, 4) adds e8 03 00 00, whatever the
    // machine's own byte order.
    auto put = [&value](std::uint32_t n, int bytes) {
        for (int i = 0; i < bytes; ++i) value += char((n >> (8 * i)) & 0xff);
    };
    put(kVersion, 4);
    // Five entries of 8 bytes after the 4-byte version make 44 bytes. The mask caps what the named
    // user gets, so it must include read; with a mask of 0 the reader's entry would grant nothing.
    const struct {
        std::uint16_t tag, perm;
        std::uint32_t id;
    } entries[] = {{kUserObj, kRead | kWrite, kNoId},
                   {kUser, kRead, reader},
                   {kGroupObj, 0, kNoId},
                   {kMask, kRead, kNoId},
                   {kOther, 0, kNoId}};
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return value;
}

// Names are gathered first and removed after the listing is closed, so deletion cannot disturb
// readdir. The duplicate lets closedir leave dirFd open for unlinkat, but it shares dirFd's read
// position: pass a freshly opened descriptor.
void removeEntries(int dirFd) {
    std::vector<std::string> names;
    const int listing = dup(dirFd);
    if (DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr) {
        while (const dirent* entry = readdir(dir)) {
            std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..") names.push_back(entryName);
        }
        closedir(dir);
    } else if (listing >= 0) {
        close(listing);
    }
    // A plain unlinkat refuses a directory with EISDIR, and the second call removes one only if it
    // is empty. Other errors are passed over.
    for (const auto& entryName : names)
        if (unlinkat(dirFd, entryName.c_str(), 0) != 0 && errno == EISDIR)
            unlinkat(dirFd, entryName.c_str(), AT_REMOVEDIR);
}

// Names in the session root, each with the user its session was made for.
std::vector<std::pair<std::string, uid_t>> recordedSessions(int rootFd) {
    std::vector<std::pair<std::string, uid_t>> found;
    const int listing = dup(rootFd);
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0) close(listing);
        return found;
    }
    while (const dirent* entry = readdir(dir)) {
        struct stat st {};
        auto uid = sessionUser(entry->d_name);
        // A name alone does not make a session: the entry must also be a real directory, not a
        // link to one, and owned by root.
        if (uid && fstatat(rootFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == 0)
            found.emplace_back(entry->d_name, *uid);
    }
    closedir(dir);
    return found;
}

}  // namespace

int openSessionRoot() {
    const std::string root(kSessionRoot);
    // The parent is everything before the last slash: "/run/tavrio-qel" gives "/run". It is
    // checked first because O_NOFOLLOW guards only the last part of a path.
    const std::string parent = root.substr(0, root.rfind('/'));
    if (!rootProtected(parent)) throw HelperFailure(parent + " is not protected by the administrator.");
    // umask 077 would leave a new one at 0700; openRootDirectory sets 0711.
    if (mkdir(root.c_str(), kReachableOnly) != 0 && errno != EEXIST) fail("Could not create " + root);
    return openRootDirectory(AT_FDCWD, root);
}

void endRecordedSession(int rootFd, const std::string& name) {
    const int dirFd = openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd >= 0) {
        removeEntries(dirFd);
        close(dirFd);
    }
    // Succeeds only on an empty directory, so it has to come after removeEntries. Whatever stays
    // behind is found again by recordedSessions.
    unlinkat(rootFd, name.c_str(), AT_REMOVEDIR);
}

void endStaleSessions(uid_t uid) {
    const int rootFd = openSessionRoot();
    for (const auto& [name, owner] : recordedSessions(rootFd)) {
        // The caller already holds this uid's lock. Taking it again through a new descriptor would
        // conflict even within one process, and held() would be false.
        if (owner == uid) {
            endRecordedSession(rootFd, name);
            continue;
        }
        // Another user's helper may still run it: only with its lock.
        try {
            // The lock lasts to the end of the try block, so that user's helper cannot take it
            // while the directory is being removed. A lock that fails with HelperFailure skips
            // this one session, not the rest.
            const UserLock theirs(owner);
            if (theirs.held()) endRecordedSession(rootFd, name);
        } catch (const HelperFailure&) {
        }
    }
    close(rootFd);
}

SessionDirectory::SessionDirectory(const User& user, const std::string& profile, const std::string& password) {
    rootFd_ = openSessionRoot();
    std::string name = std::string(kSessionPrefix) + std::to_string(user.uid) + "-XXXXXX";
    std::string path = std::string(kSessionRoot) + "/" + name;
    // mkdtemp replaces the X's inside path itself, which is why name_ is cut from path afterwards
    // and not copied from name.
    if (!mkdtemp(path.data())) {
        // close may change errno, and fail() builds its message from it.
        const int error = errno;
        close(rootFd_);
        errno = error;
        fail("Could not create a session directory in " + std::string(kSessionRoot));
    }
    path_ = path;
    // The extra 1 skips the slash: with a root of 15 characters, the name starts at index 16.
    name_ = path.substr(kSessionRoot.size() + 1);
    try {
        // mkdtemp leaves the directory at 0700; this call widens it to 0711, without which the
        // user could not reach the log by name.
        fd_ = openRootDirectory(rootFd_, name_);
        writeRootFile("session.ovpn", profile);
        writeRootFile("mgmt.pw", password);
        createLog(user);
    } catch (const HelperFailure&) {
        // The destructor does not run for an object whose constructor throws, so the half-made
        // directory is removed here.
        end();
        throw;
    }
}

SessionDirectory::~SessionDirectory() { end(); }

// May run twice: descriptors are set to -1 once closed, and a negative rootFd_ means the directory
// has been dealt with.
void SessionDirectory::end() {
    if (logFd_ >= 0) close(logFd_);
    if (fd_ >= 0) close(fd_);
    logFd_ = fd_ = -1;
    if (rootFd_ < 0) return;
    endRecordedSession(rootFd_, name_);
    close(rootFd_);
    rootFd_ = -1;
}

void SessionDirectory::writeRootFile(const char* name, const std::string& text) {
    // O_EXCL makes an existing name an error, so each name can be written once per session.
    int fd = openat(fd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("Could not create " + file(name));
    writeAll(fd, text, file(name));
    close(fd);
}

// Root's, so that only the helper writes it; the access control list lets
// the user read it. A chmod would reset the list's mask: none follows.
void SessionDirectory::createLog(const User& user) {
    // Created 0600, so nobody but root can open the log until the list is set on the descriptor
    // below.
    logFd_ = openat(fd_, "openvpn.log", O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (logFd_ < 0) fail("Could not create " + file("openvpn.log"));
    const auto acl = accessAcl(user.uid);
    if (fsetxattr(logFd_, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        fail("Could not let " + user.name + " read " + file("openvpn.log"));
}

}  // namespace qel::vpn_helper
