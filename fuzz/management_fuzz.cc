// Management notifications as they arrive on the socket: any bytes, cut into
// pieces anywhere, split into lines and handed to the engine one by one just
// as its reader does. The pieces may not change the lines.

#include <glib.h>

#include <algorithm>

#include "engine/line_splitter.h"
#include "engine/root_openvpn_engine.h"
#include "fuzz_check.h"

using namespace qel;

namespace {

// The engine with its platform left out: only the management conversation
// is driven, without a socket.
class LineEngine : public RootOpenVpnEngine {
public:
    LineEngine() : RootOpenVpnEngine([](const std::string&) {}, {}, [](const std::string&) {}, {}) {}
    using RootOpenVpnEngine::onMgmt;

protected:
    std::optional<std::string> findOpenVpn() override { return std::nullopt; }
    Task<RootRun> runAsRoot(std::string, std::string, Cancellable) override { co_return RootRun{}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the size of the pieces.
    const std::size_t piece = data[0] % 16 + 1;
    const auto stream = fuzz::text(data + 1, size - 1);

    LineSplitter splitter;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < stream.size(); at += piece)
        for (auto& line : splitter.feed(std::string_view(stream).substr(at, piece))) lines.push_back(std::move(line));
    for (auto& line : splitter.finish()) lines.push_back(std::move(line));
    FUZZ_CHECK(lines == splitLines(stream));

    LineEngine engine;
    for (const auto& line : lines) {
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
        if (!g_utf8_validate(line.data(), gssize(line.size()), nullptr)) continue;
        engine.onMgmt(line);
    }
    return 0;
}
