#pragma once
// The safe form of a downloaded OpenVPN profile. OpenVPN runs the profile as
// administrator, so the lines that would make it run a program, load code,
// write files, read the machine's files, or change who it runs as are
// dropped before the profile is written to disk. Inline blocks, comments and
// every other line stay exactly as given.

#include <string>
#include <vector>

namespace qel {

struct SafeProfile {
    std::string text;                  // the profile without the dropped lines
    std::vector<std::string> ignored;  // the directive of each dropped line, in order
};

SafeProfile safeProfile(const std::string& text);

}  // namespace qel
