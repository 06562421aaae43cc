/*
 * Trims, changes case and parses integers; the ASCII pair keeps the length of its text, while the
 * UTF-8 pair may change it ("ß" becomes "SS").
 */
#include "core/text.h"

#include <glib.h>

#include <charconv>

#include "core/gobject_ptr.h"

namespace qel {

std::string trimText(std::string_view text) {
    static constexpr std::string_view space = " \t\r\n\f\v";
    auto b = text.find_first_not_of(space);
    if (b == std::string_view::npos) return "";
    // A non-blank exists here, so the second search cannot fail: " ab " gives b = 1, last = 2,
    // length 2.
    return std::string(text.substr(b, text.find_last_not_of(space) - b + 1));
}

std::string upperAscii(std::string text) {
    for (auto& c : text) c = char(g_ascii_toupper(c));
    return text;
}

std::string lowerAscii(std::string text) {
    for (auto& c : text) c = char(g_ascii_tolower(c));
    return text;
}

std::string upperText(const std::string& text) {
    GCharPtr upper(g_utf8_strup(text.c_str(), gssize(text.size())));
    return upper.get();
}

std::string lowerText(const std::string& text) {
    GCharPtr lower(g_utf8_strdown(text.c_str(), gssize(text.size())));
    return lower.get();
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
        // from_chars reads a minus but no plus, so the plus is skipped by hand; without this check
        // "+-1" would parse as -1.
        if (begin != end && *begin == '-') return std::nullopt;
    }
    if (begin == end) return std::nullopt;
    std::int64_t value = 0;
    auto [stop, error] = std::from_chars(begin, end, value, 10);
    // Without the stop test "12x" would pass as 12.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace qel
