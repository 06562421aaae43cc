#include "openvpn/openvpn_words.h"

namespace qel {

namespace {

constexpr std::size_t kMaxWords = 16;

// OpenVPN's space(): white space or the end of the text.
bool isEnd(char c) { return c == '\0' || isOpenVpnSpace(c); }

}  // namespace

bool isOpenVpnSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::optional<std::vector<std::string>> openVpnWords(std::string_view line) {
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
    if (word.size() >= 3 && word.starts_with("--")) word.erase(0, 2);
}

std::string quoteOpenVpnWord(std::string_view word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace qel
