/*
 * Builds a polkit rule as JavaScript text and installs or removes it as one file per user ID.
 * Installing checks the two inserted strings, writes the text to a temporary file in the same
 * directory, sets owner and mode, flushes it and only then renames it over the target. Until that
 * rename an older rule stays as it was. Removal derives the same path from the user ID, so it
 * finds what installation wrote.
 */
#include "password_rule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "helper_failure.h"
#include "openvpn/helper_modes.h"

namespace qel::vpn_helper {

namespace {

// Printable ASCII without the quote and the backslash: the text goes into
// a JavaScript string as it stands, so nothing in it can end the string.
void requirePlain(const std::string& text, const std::string& what) {
    // A UTF-8 byte such as 0xC3 is refused whether char is signed or not: as -61 it is below 0x20,
    // as 195 it is above 0x7e.
    for (const char c : text)
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
            throw HelperFailure("The " + what + " cannot be written into a polkit rule.");
}

std::string rulePath(const std::string& dir, const User& user) {
    return dir + "/" + std::string(kRulePrefix) + std::to_string(user.uid) + ".rules";
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw HelperFailure(std::string("Could not write the polkit rule: ") + std::strerror(errno));
        done += std::size_t(n);
    }
}

}  // namespace

std::string passwordRuleText(const std::string& userName, const std::string& helperPath) {
    requirePlain(userName, "user name");
    requirePlain(helperPath, "VPN helper's path");
    return "// Written by TAVRIO QEL at the request of " + userName +
           ": connecting the VPN asks them for no password\n"
           "// in their local, active session. Removed with the app's setting.\n"
           "polkit.addRule(function(action, subject) {\n"
           "    if (action.id == \"" +
           std::string(kConnectAction) +
           "\" &&\n"
           "        subject.user == \"" +
           userName +
           "\" && subject.local && subject.active &&\n"
           "        action.lookup(\"command_line\") == \"" +
           helperPath + " " + std::string(kConnectMode) +
           "\") {\n"
           "        return polkit.Result.YES;\n"
           "    }\n"
           "});\n";
}

void installPasswordRule(const std::string& dir, const User& user, const std::string& helperPath) {
    // Built first, so a refused name or path throws before a temporary file exists.
    const auto text = passwordRuleText(user.name, helperPath);
    const auto target = rulePath(dir, user);
    // polkitd loads only names ending in ".rules": it never sees this one
    // half written.
    std::string temporary = dir + "/." + std::string(kRulePrefix) + std::to_string(user.uid) + ".XXXXXX";
    // mkostemp replaces the XXXXXX inside the string itself, so temporary then holds the real name
    // that rename and unlink need.
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw HelperFailure("Could not write the polkit rule in " + dir + ": " + std::strerror(errno));
    try {
        if (fchown(fd, 0, 0) != 0 || fchmod(fd, 0644) != 0)
            throw HelperFailure(std::string("Could not protect the polkit rule: ") + std::strerror(errno));
        writeAll(fd, text);
        // Flushed before the rename, so that a crash does not leave the final name on a file whose
        // data never reached the disk.
        if (fsync(fd) != 0)
            throw HelperFailure(std::string("Could not write the polkit rule: ") + std::strerror(errno));
        close(fd);
        // Marks the descriptor as closed, so a failing rename does not make the handler below
        // close it again.
        fd = -1;
        if (rename(temporary.c_str(), target.c_str()) != 0)
            throw HelperFailure("Could not put the polkit rule in place: " + std::string(std::strerror(errno)));
    } catch (...) {
        if (fd >= 0) close(fd);
        unlink(temporary.c_str());
        throw;
    }
}

void removePasswordRule(const std::string& dir, const User& user) {
    const auto target = rulePath(dir, user);
    if (unlink(target.c_str()) != 0 && errno != ENOENT)
        throw HelperFailure("Could not remove the polkit rule " + target + ": " + std::strerror(errno));
}

}  // namespace qel::vpn_helper
