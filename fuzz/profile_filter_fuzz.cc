// The profile filter on any text. What it keeps are lines of the input, in
// their order; and the kept text passes the filter again unchanged, with
// nothing dropped and nothing refused.

#include "fuzz_check.h"
#include "openvpn/profile_filter.h"

using namespace qel;

namespace {

// The physical lines of a text, line feeds included.
std::vector<std::string_view> physicalLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto lf = text.find('\n');
        auto n = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text(data, size);
    const auto safe = safeProfile(text);
    if (safe.malformed) {
        FUZZ_CHECK(safe.text.empty() && safe.ignored.empty());
        return 0;
    }

    std::string_view input = text;
    if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
    const auto given = physicalLines(input);
    std::size_t next = 0;
    for (auto kept : physicalLines(safe.text)) {
        while (next < given.size() && given[next] != kept) ++next;
        FUZZ_CHECK(next < given.size());
        ++next;
    }

    const auto again = safeProfile(safe.text);
    FUZZ_CHECK(!again.malformed);
    FUZZ_CHECK(again.text == safe.text);
    FUZZ_CHECK(again.ignored.empty());
    return 0;
}
