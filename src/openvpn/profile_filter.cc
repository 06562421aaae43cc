// Lines are recognised exactly as OpenVPN 2.6 reads its configuration file
// (options_util.c: read_config_file, read_config_string, parse_line,
// read_inline_file), so that no spelling OpenVPN accepts slips past:
// - the file is read with fgets into 256 bytes, so a physical line of 255
//   bytes or more reaches the parser as several records; the lines of a
//   <connection> block are read a second time with other rules (buf_parse
//   drops bytes of a long line). Such lines are refused, except as data
//   inside an inline block, where OpenVPN only looks for the end tag;
// - words are split by openVpnWords; a leading "--" is removed from the
//   first word, and a leading "setenv opt" is removed once;
// - a line whose only word is <tag> opens an inline block that ends at the
//   first record whose text, after leading white space, begins with </tag>;
//   a <connection> block ends at the first record that begins with
//   </connection>, whatever block was opened inside it;
// - a byte order mark is skipped on the first line only; parsing stops at a
//   NUL byte, so a profile that holds one is refused.
// Options that turn encryption off refuse the whole profile, as does one
// without "client" or "tls-client" (allowed_options.h), and one whose inline
// private key is encrypted: OpenVPN would ask for its passphrase.
// Kept lines are emitted unchanged, so OpenVPN reads the result as exactly
// the kept lines.

#include "openvpn/profile_filter.h"

#include <algorithm>
#include <charconv>

#include "openvpn/allowed_options.h"
#include "openvpn/openvpn_words.h"

namespace qel {

namespace {

constexpr std::size_t kRecordBytes = 255;
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kConnectionEnd = "</connection>";
// PKCS#8 and the older OpenSSL form of an encrypted PEM key.
constexpr std::string_view kEncryptedPkcs8 = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
constexpr std::string_view kProcType = "Proc-Type:";
constexpr std::string_view kEncryptedProcType = ",ENCRYPTED";

// Whether the record, after leading white space, begins with the tag.
bool beginsWith(std::string_view record, std::string_view tag) {
    std::size_t start = 0;
    while (start < record.size() && isOpenVpnSpace(record[start])) ++start;
    return record.substr(start).starts_with(tag);
}

// Whether a line of a PEM private key says that the key is encrypted.
bool encryptedKeyLine(std::string_view line) {
    if (beginsWith(line, kEncryptedPkcs8)) return true;
    return beginsWith(line, kProcType) && line.find(kEncryptedProcType) != std::string_view::npos;
}

// The wait "explicit-exit-notify" asks for: 1 without an argument.
int exitNotifySeconds(const std::vector<std::string>& args) {
    if (args.empty()) return 1;
    int seconds = 0;
    const auto& text = args[0];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size()) return std::numeric_limits<int>::max();
    return seconds;
}

// Whether any of the 255-byte records of a long line begins with the tag.
bool anyRecordBeginsWith(std::string_view line, std::string_view tag) {
    for (std::size_t at = 0; at < line.size(); at += kRecordBytes)
        if (beginsWith(line.substr(at, kRecordBytes), tag)) return true;
    return false;
}

// The first word of a line that OpenVPN cannot parse, for the report.
std::string firstToken(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size() && isOpenVpnSpace(line[start])) ++start;
    std::size_t end = start;
    while (end < line.size() && !isOpenVpnSpace(line[end])) ++end;
    return std::string(line.substr(start, end - start));
}

class Filter {
public:
    SafeProfile run(std::string_view text) {
        if (text.size() > kMaxProfileBytes || text.find('\0') != std::string_view::npos)
            return refuse(kMalformedProfile);
        bool first = true;
        while (!text.empty()) {
            auto lf = text.find('\n');
            auto n = lf == std::string_view::npos ? text.size() : lf + 1;
            auto physical = text.substr(0, n);
            text.remove_prefix(n);
            auto content = physical.substr(0, lf == std::string_view::npos ? n : n - 1);
            if (first && content.starts_with(kBom)) {
                // OpenVPN skips it here only; the result starts without it.
                physical.remove_prefix(kBom.size());
                content.remove_prefix(kBom.size());
            }
            first = false;
            if (!line(physical, content)) return refuse(kMalformedProfile);
            if (unencrypted_) return refuse(kUnencryptedProfile);
        }
        if (!encryption_.encryptedClient()) return refuse(kUnencryptedProfile);
        if (encryptedKey_) return refuse(kPasswordProfile);
        return std::move(safe_);
    }

private:
    enum class Block { None, Keep, Drop };

    static SafeProfile refuse(std::string_view why) {
        SafeProfile refused;
        refused.malformed = true;
        refused.refusal = why;
        return refused;
    }

    void keep(std::string_view physical) { safe_.text += physical; }

    // Handles one physical line; false refuses the profile.
    bool line(std::string_view physical, std::string_view content) {
        const bool longLine = content.size() >= kRecordBytes;
        if (longLine && inConnection_) return false;
        if (inConnection_ && beginsWith(content, kConnectionEnd)) {
            inConnection_ = false;
            block_ = Block::None;
            keep(physical);
            return true;
        }
        if (block_ != Block::None) {
            if (longLine) {
                // Data only: an end tag in any of its records would end the
                // block in the middle of the line.
                if (anyRecordBeginsWith(content, closeTag_)) return false;
            } else if (beginsWith(content, closeTag_)) {
                if (block_ == Block::Keep) keep(physical);
                block_ = Block::None;
                return true;
            }
            if (keyBlock_ && encryptedKeyLine(content)) encryptedKey_ = true;
            if (block_ == Block::Keep) keep(physical);
            return true;
        }
        if (longLine) return false;
        directive(physical, content);
        return true;
    }

    void directive(std::string_view physical, std::string_view content) {
        auto parsed = openVpnWords(content);
        if (!parsed) {
            // OpenVPN refuses the line; it goes rather than trusting that.
            safe_.ignored.push_back(firstToken(content));
            return;
        }
        auto& w = *parsed;
        if (w.empty()) {
            keep(physical);  // blank or comment
            return;
        }
        dropDoubleDash(w[0]);
        if (w.size() == 1 && w[0].size() >= 2 && w[0].front() == '<' && w[0].back() == '>') {
            openBlock(physical, w[0].substr(1, w[0].size() - 2));
            return;
        }
        std::size_t at = 0;
        if (w.size() >= 2 && w[0] == "setenv" && w[1] == "opt") at = 2;
        if (at >= w.size()) {
            safe_.ignored.push_back("setenv");
            return;
        }
        const auto& name = w[at];
        std::vector<std::string> args(w.begin() + std::ptrdiff_t(at) + 1, w.end());
        // "setenv" other than "setenv opt" hands a variable to every script
        // OpenVPN runs: dropped whole.
        auto verdict = name == "setenv" ? Verdict::Drop : judgeDirective(name, args);
        // OpenVPN only warns about an option it does not know after
        // "setenv opt": for another system's options that is all it does.
        if (verdict == Verdict::Drop && at == 2 && otherSystemsOption(name)) verdict = Verdict::Keep;
        switch (verdict) {
            case Verdict::Keep:
                encryption_.see(name, args);
                if (name == "explicit-exit-notify")
                    safe_.exitNotify = std::max(safe_.exitNotify, exitNotifySeconds(args));
                if (name == "dev" && !args.empty()) safe_.device = args[0];
                if (name == "dev-type" && !args.empty()) safe_.deviceType = args[0];
                if (name == "redirect-gateway") safe_.redirectsGateway = true;
                keep(physical);
                break;
            case Verdict::Drop:
                safe_.ignored.push_back(name);
                break;
            case Verdict::Refuse:
                unencrypted_ = true;
                break;
        }
    }

    void openBlock(std::string_view physical, const std::string& tag) {
        if (tag == "connection") {
            if (inConnection_) {
                // OpenVPN would look for a second end tag that never comes.
                safe_.ignored.push_back(tag);
                return;
            }
            inConnection_ = true;
            keep(physical);
            return;
        }
        closeTag_ = "</" + tag + ">";
        keyBlock_ = tag == "key";
        const auto verdict = judgeBlock(tag);
        if (verdict == Verdict::Keep) {
            block_ = Block::Keep;
            keep(physical);
        } else {
            block_ = Block::Drop;
            if (verdict == Verdict::Refuse) unencrypted_ = true;
            safe_.ignored.push_back(tag);
        }
    }

    SafeProfile safe_;
    Block block_ = Block::None;
    std::string closeTag_;
    bool inConnection_ = false;
    EncryptionCheck encryption_;
    bool unencrypted_ = false;
    bool keyBlock_ = false;
    bool encryptedKey_ = false;
};

}  // namespace

SafeProfile safeProfile(std::string_view text) { return Filter().run(text); }

TunnelDevice tunnelDevice(const SafeProfile& profile) {
    const auto& kind = profile.deviceType.empty() ? profile.device : profile.deviceType;
    if (kind == "null") return TunnelDevice::Null;
    if (kind.starts_with("tun")) return TunnelDevice::Tun;
    if (kind.starts_with("tap")) return TunnelDevice::Tap;
    return TunnelDevice::Other;
}

}  // namespace qel
