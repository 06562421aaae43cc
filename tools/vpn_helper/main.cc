// The engine's one administrator program. pkexec runs it with fixed
// arguments (none) and nothing but standard input, output and error; it
// trusts nothing from the user side: it reads and bounds the request,
// applies the profile allow-list and refusal rules itself, allows one
// session per user at a time, makes a root-owned session directory under
// /run/tavrio-qel, starts OpenVPN with arguments of its own and stays its
// parent until OpenVPN ends or the app goes away. The conversation is
// described in src/engine/helper_protocol.h.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/dns_helper.h"
#include "engine/helper_protocol.h"
#include "engine/profile_filter.h"
#include "engine/root_protected.h"
#include "helper_failure.h"
#include "openvpn_process.h"
#include "request.h"
#include "session_directory.h"
#include "session_undo.h"
#include "user_lock.h"
#include "waiting.h"

using namespace qel;
using namespace qel::vpn_helper;

namespace {

// The app has this long to send its request and to open the log.
constexpr auto kRequestLimit = std::chrono::seconds(30);
// OpenVPN has this long to read its options and open its management socket.
constexpr int kListenLimitMs = 15000;

void writeLine(int fd, const std::string& text) {
    const std::string line = text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the app is gone; its closed input tells the rest
        done += std::size_t(n);
    }
}

// pkexec keeps standard input, output and error; anything else may have
// been closed by whoever started the helper.
void ensureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (fstat(fd, &st) != 0 && open("/dev/null", O_RDWR) != fd) std::_Exit(kFailureExit);
    }
}

// The user pkexec acted for: PKEXEC_UID, then the password database.
User invokingUser() {
    const char* text = std::getenv("PKEXEC_UID");
    if (!text) throw HelperFailure("The VPN helper was not started through pkexec.");
    std::string_view digits(text);
    uid_t uid = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw HelperFailure("The VPN helper was not started through pkexec.");
    const passwd* entry = getpwuid(uid);
    if (!entry || !entry->pw_name || !*entry->pw_name)
        throw HelperFailure("No user name for user ID " + std::string(digits) + ".");
    return User{uid, entry->pw_gid, entry->pw_name};
}

std::optional<std::string> findOpenVpn() {
    for (auto path : kOpenVpnPaths) {
        std::string p(path);
        struct stat st {};
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (!rootProtected(p)) throw HelperFailure(p + " is not protected by the administrator.");
            return p;
        }
    }
    return std::nullopt;
}

// The DNS step installed beside this program, if any; never one that
// anyone but root could change.
std::optional<std::string> dnsStep() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::nullopt;
    auto step = dnsStepBeside(std::string(self, std::size_t(n)));
    if (step && !rootProtected(*step)) throw HelperFailure(*step + " is not protected by the administrator.");
    return step;
}

std::vector<std::string> openVpnArguments(const SessionDirectory& session, const User& user) {
    // "--log" first, so that complaints about the profile land in the log;
    // "--cd" before "--config", so that the profile is read from there.
    std::vector<std::string> args{"--log",
                                  session.file("openvpn.log"),
                                  "--cd",
                                  session.path(),
                                  "--config",
                                  session.file("session.ovpn"),
                                  "--management",
                                  session.file("mgmt.sock"),
                                  "unix",
                                  session.file("mgmt.pw"),
                                  "--management-client-user",
                                  user.name,
                                  "--management-hold"};
    if (auto step = dnsStep())
        for (auto& option : dnsStepOptions(*step)) args.push_back(std::move(option));
    return args;
}

int run(int stopFd) {
    if (geteuid() != 0) throw HelperFailure("The VPN helper must run as administrator.");
    const auto user = invokingUser();
    // Nothing of the caller's environment reaches anything started here.
    clearenv();

    Input input(STDIN_FILENO, stopFd);
    const auto deadline = Clock::now() + kRequestLimit;
    const auto request = input.request(deadline);
    // Taken once the request is read, so that the app's write of it never
    // meets a closed pipe; held until the helper ends.
    const UserLock oneSession(user);
    const auto safe = safeProfile(request.profile);
    if (safe.malformed) throw HelperFailure(std::string(kMalformedProfile));
    const auto openVpn = findOpenVpn();
    if (!openVpn) throw HelperFailure("VPN engine not found. Install it with: sudo apt install openvpn");

    SessionDirectory session(user, safe.text, request.password);
    // Runs once OpenVPN has ended, however it ended, before the directory goes.
    const SessionUndo undo(session.path());
    writeLine(STDOUT_FILENO, std::string(kDirPrefix) + session.path());
    // The app opens the log before OpenVPN starts, so that it can still read
    // OpenVPN's last words once the directory is gone.
    if (input.line(kMaxHeaderBytes, deadline) != kGo) throw HelperFailure("The app did not confirm the start.");

    OpenVpnProcess openvpn(*openVpn, openVpnArguments(session, user), session.path());
    switch (openvpn.waitListening(session.file("mgmt.sock"), input, stopFd, kListenLimitMs)) {
        case OpenVpnProcess::Outcome::Listening:
            break;
        case OpenVpnProcess::Outcome::Ended:
            throw HelperFailure("OpenVPN ended before it could be reached.");
        case OpenVpnProcess::Outcome::Abandoned:
            throw Abandoned();
        case OpenVpnProcess::Outcome::TooSlow:
            throw HelperFailure("OpenVPN did not open its management interface in time.");
    }
    writeLine(STDOUT_FILENO, std::string(kStarted));
    openvpn.watch(input, stopFd);
    return 0;
}

}  // namespace

int main() {
    umask(077);
    ensureStandardDescriptors();
    // Writing to an app that is gone must fail, not end the helper before it
    // has tidied up.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(installStopSignals());
    } catch (const HelperFailure& failure) {
        writeLine(STDERR_FILENO, failure.what());
    } catch (const Abandoned&) {
    }
    return kFailureExit;
}
