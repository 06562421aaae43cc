// The engine's one administrator program. pkexec runs it with one of two
// fixed argument vectors (openvpn/helper_modes.h), each allowed by a polkit
// action of its own, and nothing but standard input, output and error; any
// other vector is refused. "password-rule on|off" writes or removes the
// user's polkit rule (password_rule.h). "connect" trusts nothing from the
// user side: it reads and bounds the request, applies the profile
// allow-list and refusal rules itself, allows one session per user at a
// time, makes a root-owned session directory under /run/tavrio-qel, starts
// OpenVPN with arguments of its own and stays its parent until OpenVPN ends
// or the app goes away. The conversation is described in
// src/openvpn/helper_protocol.h.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "helper_failure.h"
#include "log_writer.h"
#include "openvpn/dns_helper.h"
#include "openvpn/helper_modes.h"
#include "openvpn/helper_protocol.h"
#include "openvpn/openvpn_words.h"
#include "openvpn/profile_filter.h"
#include "openvpn/root_protected.h"
#include "openvpn_process.h"
#include "password_rule.h"
#include "process_hardening.h"
#include "request.h"
#include "session_directory.h"
#include "session_undo.h"
#include "user_lock.h"
#include "waiting.h"

using namespace qel;
using namespace qel::vpn_helper;

namespace {

// The app has this long to send its request and to open the log: the
// user's lock is held meanwhile.
constexpr auto kRequestLimit = std::chrono::seconds(10);
// The app has this long to take each answer off the helper's standard
// output (or error).
constexpr auto kAnswerLimit = std::chrono::seconds(5);
// OpenVPN has this long to read its options and open its management socket.
constexpr int kListenLimitMs = 15000;
// Seconds OpenVPN may wait to tell the server it leaves.
constexpr int kExitNotifyCap = 2;

bool writeLine(int fd, const std::string& text) { return writeBefore(fd, text + "\n", Clock::now() + kAnswerLimit); }

void answer(const std::string& text) {
    if (!writeLine(STDOUT_FILENO, text)) throw HelperFailure("The app did not take the VPN helper's answer.");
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
    // The name goes into an OpenVPN option, one line.
    for (const char* c = entry->pw_name; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
            throw HelperFailure("The name of user ID " + std::string(digits) + " cannot be used.");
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

// This program's own path, symbolic links resolved: the path pkexec ran.
std::optional<std::string> selfPath() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::nullopt;
    return std::string(self, std::size_t(n));
}

// The DNS step installed beside this program, if any; never one that
// anyone but root could change.
std::optional<std::string> dnsStep() {
    const auto self = selfPath();
    if (!self) return std::nullopt;
    auto step = dnsStepBeside(*self);
    if (step && !rootProtected(*step)) throw HelperFailure(*step + " is not protected by the administrator.");
    return step;
}

// OpenVPN runs inside the session directory, so that its command line, which
// every user can read, names neither the directory nor the user; the user's
// name is in a root-only file. The pull filters come before the profile:
// the first filter that matches wins, and the profile may have its own.
// The single-value options come after it: the last one wins. The wait for
// the server's exit notice is only ever lowered to its cap: a profile without
// one, or with a shorter one, keeps its own.
std::vector<std::string> openVpnArguments(SessionDirectory& session, const User& user, int exitNotify) {
    session.writeRootFile("management.conf", "management-client-user " + quoteOpenVpnWord(user.name) + "\n");
    std::vector<std::string> args{"--pull-filter",
                                  "ignore",
                                  "verb",
                                  "--pull-filter",
                                  "ignore",
                                  "explicit-exit-notify",
                                  "--pull-filter",
                                  "ignore",
                                  "block-outside-dns",
                                  "--config",
                                  "session.ovpn",
                                  "--config",
                                  "management.conf",
                                  "--management",
                                  "mgmt.sock",
                                  "unix",
                                  "mgmt.pw",
                                  "--management-hold",
                                  "--management-query-passwords",
                                  "--verb",
                                  "4",
                                  "--nobind"};
    if (exitNotify > kExitNotifyCap) {
        args.push_back("--explicit-exit-notify");
        args.push_back(std::to_string(kExitNotifyCap));
    }
    if (auto step = dnsStep())
        for (auto& option : dnsStepOptions(*step)) args.push_back(std::move(option));
    return args;
}

enum class Mode { Connect, RuleOn, RuleOff };

// The argument vectors the polkit actions allow, and no other.
std::optional<Mode> modeOf(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == kConnectMode) return Mode::Connect;
    if (args.size() == 2 && args[0] == kPasswordRuleMode) {
        if (args[1] == kRuleOn) return Mode::RuleOn;
        if (args[1] == kRuleOff) return Mode::RuleOff;
    }
    return std::nullopt;
}

// The rule names this program's own path, the one the connect action
// matches.
int setPasswordRule(bool on) {
    const auto user = invokingUser();
    clearenv();
    if (!on) {
        removePasswordRule(std::string(kRuleDir), user);
        return 0;
    }
    const auto self = selfPath();
    if (!self) throw HelperFailure("The VPN helper cannot tell its own path.");
    installPasswordRule(std::string(kRuleDir), user, *self);
    return 0;
}

int run(Mode mode, int stopFd) {
    if (geteuid() != 0) throw HelperFailure("The VPN helper must run as administrator.");
    if (mode != Mode::Connect) return setPasswordRule(mode == Mode::RuleOn);
    const auto user = invokingUser();
    // Nothing of the caller's environment reaches anything started here.
    clearenv();

    // Taken before the request is read, so that helpers of a user beyond the
    // first hold nothing; held until the helper ends. What an earlier helper
    // of the user could not end, this one ends now.
    const UserLock oneSession(user.uid);
    if (!oneSession.held()) throw HelperFailure(std::string(kInUse));
    endStaleSessions(user.uid);

    Input input(STDIN_FILENO, stopFd);
    const auto deadline = Clock::now() + kRequestLimit;
    const auto request = input.request(deadline);
    const auto safe = safeProfile(request.profile);
    if (safe.malformed) throw HelperFailure(std::string(safe.refusal));
    const auto openVpn = findOpenVpn();
    if (!openVpn) throw HelperFailure("VPN engine not found. Install it with: sudo apt install openvpn");

    // Declared before OpenVPN, so that it ends the session once OpenVPN has
    // ended, whichever way.
    SessionDirectory session(user, safe.text, request.password);
    // Runs once OpenVPN has ended, however it ended, before the directory goes.
    const SessionUndo undo(session.path());
    answer(std::string(kDirPrefix) + session.path());
    // The app opens the log before OpenVPN starts, so that it can still read
    // OpenVPN's last words once the directory is gone.
    if (input.line(kMaxHeaderBytes, deadline) != kGo) throw HelperFailure("The app did not confirm the start.");

    LogWriter log(session.logFd());
    OpenVpnProcess openvpn(*openVpn, openVpnArguments(session, user, safe.exitNotify), session.path(), log);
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
    answer(std::string(kStarted));
    openvpn.watch(input, stopFd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: a signal from the caller's terminal must not end
    // the helper half-way.
    ignoreCallerSignals();
    umask(077);
    ensureStandardDescriptors();
    // Caught here, so that every object's clean-up runs on the way out.
    try {
        const auto mode = modeOf(argc, argv);
        if (!mode) throw HelperFailure(std::string(kBadArguments));
        resetCallerLimits();
        leaveCallerSession();
        return run(*mode, installStopSignals());
    } catch (const HelperFailure& failure) {
        writeLine(STDERR_FILENO, failure.what());
    } catch (const Abandoned&) {
    } catch (const std::bad_alloc&) {
        writeLine(STDERR_FILENO, "The VPN helper ran out of memory.");
    } catch (const std::exception& error) {
        writeLine(STDERR_FILENO, std::string("The VPN helper failed: ") + error.what());
    }
    return kFailureExit;
}
