// Lines are recognised exactly as OpenVPN 2.6 reads its configuration file
// (options.c: read_config_file, parse_line, check_inline_file), so that no
// spelling OpenVPN accepts slips past:
// - the file is read with fgets into 256 bytes, so a physical line longer
//   than 255 bytes reaches the parser as several records, each parsed on its
//   own; inside an inline block such a record can close the block early;
// - words are separated by white space (tabs too), may be quoted with " or '
//   and may contain backslash escapes; a word starting with # or ; begins a
//   comment; parsing stops at a NUL byte;
// - a leading "--" is removed from the first word, and "setenv opt" in front
//   of a directive applies that directive;
// - a line whose only word is <tag> opens an inline block that ends at the
//   first record whose text, after leading white space, begins with </tag>.
// Records are kept or dropped whole; a kept record is emitted unchanged, so
// OpenVPN reads the result as exactly the kept records.

#include "engine/profile_filter.h"

#include <optional>
#include <set>
#include <string_view>

namespace qel {

namespace {

constexpr std::size_t kRecordBytes = 255;
constexpr std::size_t kMaxWords = 16;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Directives that run a program or load code.
const std::set<std::string, std::less<>> kRunsCode{
    "up", "down", "down-pre", "route-up", "route-pre-down", "ipchange", "learn-address", "tls-verify",
    "tls-crypt-v2-verify", "auth-user-pass-verify", "client-connect", "client-disconnect", "client-crresponse",
    "plugin", "iproute", "dns-updown", "dns-script", "script-security", "setenv-safe", "tls-export-cert",
    // PKCS#11 modules are shared libraries loaded into OpenVPN.
    "pkcs11-providers"};

// Directives that change where OpenVPN writes, who it runs as, or what else it reads.
const std::set<std::string, std::less<>> kChangesProcess{"config", "cd", "chroot", "daemon", "user", "group", "log",
                                                         "log-append", "syslog", "status", "writepid", "tmp-dir",
                                                         "management",
                                                         // These write state files wherever they are told.
                                                         "replay-persist", "ifconfig-pool-persist"};

// Directives that read a file when they name one instead of an inline block.
const std::set<std::string, std::less<>> kReadsFile{
    "auth-user-pass", "askpass",   "ca",           "cert",   "key",        "extra-certs",         "pkcs12", "dh",
    "tls-auth",       "tls-crypt", "tls-crypt-v2", "secret", "crl-verify", "http-proxy-user-pass"};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// OpenVPN's space(): white space or the end of the text.
bool isEnd(char c) { return c == '\0' || isSpace(c); }

// The words of one record as OpenVPN's parse_line finds them; nothing when
// OpenVPN would refuse the record (an unclosed quote, a stray backslash).
std::optional<std::vector<std::string>> words(std::string_view line) {
    enum class State { Initial, Unquoted, Quoted, SingleQuoted };
    State state = State::Initial;
    bool backslash = false;
    std::string word;
    std::vector<std::string> result;
    for (std::size_t i = 0;; ++i) {
        const char in = i < line.size() ? line[i] : '\0';
        char out = 0;
        if (!backslash && in == '\\' && state != State::SingleQuoted) {
            backslash = true;
        } else {
            bool done = false;
            if (state == State::Initial) {
                if (!isEnd(in)) {
                    if (in == ';' || in == '#') break;
                    if (!backslash && in == '"')
                        state = State::Quoted;
                    else if (!backslash && in == '\'')
                        state = State::SingleQuoted;
                    else {
                        out = in;
                        state = State::Unquoted;
                    }
                }
            } else if (state == State::Unquoted) {
                if (!backslash && isEnd(in))
                    done = true;
                else
                    out = in;
            } else if (state == State::Quoted) {
                if (!backslash && in == '"')
                    done = true;
                else
                    out = in;
            } else {
                if (in == '\'')
                    done = true;
                else
                    out = in;
            }
            if (done) {
                result.push_back(std::move(word));
                word.clear();
                state = State::Initial;
            }
            if (backslash && out && !(out == '\\' || out == '"' || isEnd(out))) return std::nullopt;
            backslash = false;
        }
        if (out) word += out;
        if (result.size() >= kMaxWords || in == '\0') break;
    }
    if (state != State::Initial) return std::nullopt;
    return result;
}

void dropDoubleDash(std::string& word) {
    if (word.starts_with("--")) word.erase(0, 2);
}

bool isFileArgument(const std::string& directive, const std::string& arg) {
    if (arg == "[inline]") return false;
    if (directive == "dh" && arg == "none") return false;
    return true;
}

// Proxy credentials: the third argument names a file unless it is a keyword.
bool namesProxyAuthFile(const std::vector<std::string>& args) {
    if (args.size() < 3) return false;
    const auto& a = args[2];
    return a != "auto" && a != "auto-nct" && a != "stdin" && a != "[inline]";
}

bool mentionsPath(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a.find('/') != std::string::npos) return true;
    return false;
}

bool isUnsafe(const std::string& directive, const std::vector<std::string>& args) {
    if (kRunsCode.contains(directive) || kChangesProcess.contains(directive)) return true;
    if (directive.starts_with("management-")) return true;
    if (kReadsFile.contains(directive)) return !args.empty() && isFileArgument(directive, args[0]);
    if (directive == "http-proxy" || directive == "socks-proxy") return namesProxyAuthFile(args);
    // OpenSSL engines and providers named by a path are loaded from there.
    if (directive == "engine" || directive == "providers") return mentionsPath(args);
    return false;
}

// fgets with a 256-byte buffer: up to 255 bytes, ending early after a line feed.
std::vector<std::string_view> records(std::string_view text) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        auto n = std::min(text.size(), kRecordBytes);
        auto lf = text.substr(0, n).find('\n');
        if (lf != std::string_view::npos) n = lf + 1;
        result.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return result;
}

std::string_view cutAtNul(std::string_view s) { return s.substr(0, s.find('\0')); }

// Whether the record, after leading white space, begins with the tag.
bool beginsWith(std::string_view record, std::string_view tag) {
    auto line = cutAtNul(record);
    std::size_t start = 0;
    while (start < line.size() && isSpace(line[start])) ++start;
    return line.substr(start).starts_with(tag);
}

}  // namespace

SafeProfile safeProfile(const std::string& text) {
    SafeProfile safe;
    std::optional<std::string> closeTag;
    // A <connection> block is not data: OpenVPN reads its lines as options
    // (a proxy with a credentials file among them), so they are filtered
    // like the others. It ends at the first record that begins with its end
    // tag, whatever block was opened inside it.
    constexpr std::string_view kConnectionEnd = "</connection>";
    bool inConnection = false;
    for (auto record : records(text)) {
        if (inConnection && beginsWith(record, kConnectionEnd)) {
            inConnection = false;
            closeTag.reset();
            safe.text += record;
            continue;
        }
        if (closeTag) {
            if (beginsWith(record, *closeTag)) closeTag.reset();
            safe.text += record;
            continue;
        }
        // OpenVPN skips a byte order mark on the first line only; skipping it
        // everywhere also covers a record that becomes the first one because
        // the lines before it were dropped.
        auto line = record;
        if (line.starts_with(kBom)) line.remove_prefix(kBom.size());
        auto parsed = words(cutAtNul(line));
        if (!parsed || parsed->empty()) {
            safe.text += record;
            continue;
        }
        auto& w = *parsed;
        dropDoubleDash(w[0]);
        if (w.size() == 1 && w[0] == "<connection>") {
            inConnection = true;
            safe.text += record;
            continue;
        }
        if (w.size() == 1 && w[0].size() >= 2 && w[0].front() == '<' && w[0].back() == '>') {
            closeTag = "</" + w[0].substr(1, w[0].size() - 2) + ">";
            safe.text += record;
            continue;
        }
        std::size_t at = 0;
        while (w.size() - at >= 2 && w[at] == "setenv" && w[at + 1] == "opt") {
            at += 2;
            if (at < w.size()) dropDoubleDash(w[at]);
        }
        if (at < w.size()) {
            const auto& directive = w[at];
            std::vector<std::string> args(w.begin() + std::ptrdiff_t(at) + 1, w.end());
            if (isUnsafe(directive, args)) {
                safe.ignored.push_back(directive);
                continue;
            }
        }
        safe.text += record;
    }
    return safe;
}

}  // namespace qel
