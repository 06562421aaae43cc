#pragma once
// Small text helpers shared by every subsystem: trimming, case and decimal
// integers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// White space trimmed from both ends (spaces, tabs, line breaks).
std::string trimText(std::string_view text);

// ASCII letters in upper or lower case; other bytes unchanged (for codes,
// host names, schemes, media types).
std::string upperAscii(std::string text);
std::string lowerAscii(std::string text);

// Upper or lower case of UTF-8 text as a person reads it (Unicode-aware).
std::string upperText(const std::string& text);
std::string lowerText(const std::string& text);

// "12", "-3", "+7" give their value; anything else (spaces, fractions, out
// of range, "+-1") gives none.
std::optional<std::int64_t> parseDecimal(std::string_view text);

}  // namespace qel
