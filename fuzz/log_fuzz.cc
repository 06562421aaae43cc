// OpenVPN's log, read while it grows: complete lines only, valid UTF-8,
// trimmed, none blank; and reading it in two polls gives the same lines as
// reading it at once.

#include <glib.h>

#include "core/text.h"
#include "engine/root_openvpn_engine.h"
#include "fuzz_check.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto log = fuzz::text(data + 1, size - 1);
    const auto whole = completeLogLines(log);
    FUZZ_CHECK(whole.consumed <= log.size());
    FUZZ_CHECK((whole.consumed == 0) == (log.find('\n') == std::string::npos));
    if (whole.consumed > 0) FUZZ_CHECK(log[whole.consumed - 1] == '\n');
    for (const auto& line : whole.lines) {
        FUZZ_CHECK(!line.empty() && line == trimText(line));
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK(g_utf8_validate(line.data(), gssize(line.size()), nullptr));
        logLineFailure(line);
    }

    // The first poll sees only a part; the second reads on from where the
    // first stopped.
    const std::size_t seen = log.empty() ? 0 : data[0] % (log.size() + 1);
    auto first = completeLogLines(std::string_view(log).substr(0, seen));
    auto second = completeLogLines(std::string_view(log).substr(first.consumed));
    FUZZ_CHECK(first.consumed + second.consumed == whole.consumed);
    auto lines = first.lines;
    lines.insert(lines.end(), second.lines.begin(), second.lines.end());
    FUZZ_CHECK(lines == whole.lines);
    return 0;
}
