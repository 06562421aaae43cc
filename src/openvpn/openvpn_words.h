#pragma once
// One configuration line split into words exactly as OpenVPN 2.6 does it
// (options_util.c: parse_line): words are separated by white space, may be
// quoted with " or ' and may hold backslash escapes; a word that starts with
// # or ; begins a comment; at most 16 words are read. Plain C++, so that the
// administrator helper reads profiles with the same code.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The words of one line, or nothing when OpenVPN would refuse the line (an
// unclosed quote, a stray backslash).
std::optional<std::vector<std::string>> openVpnWords(std::string_view line);

// OpenVPN's white space between words (C's isspace in the "C" locale).
bool isOpenVpnSpace(char c);

// OpenVPN's bypass_doubledash: a first word of three or more characters
// loses a leading "--".
void dropDoubleDash(std::string& word);

// A word in double quotes that openVpnWords gives back unchanged (a
// backslash before every " and \\): for a configuration line, and for a
// script command, which OpenVPN splits the same way.
std::string quoteOpenVpnWord(std::string_view word);

}  // namespace qel
