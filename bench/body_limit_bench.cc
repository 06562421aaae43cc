// Memory while the HTTP client refuses a 50 MB reply: the peak resident size
// of this process while one such request runs, against the resident size
// before it, for a body that announces its length, one that does not, and,
// for scale, a body just within the 4 MB limit that is taken. Also prints how
// much of each body the server got out before the client dropped it.
//
// Target: refusing a 50 MB body costs about the limit, never the body.
// Run: body_limit_bench

#include <glib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/http.h"
#include "support/hostile_server.h"
#include "support/loop.h"

using namespace qel;

namespace {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Starts the peak resident size afresh from the present size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void measure(const char* what, std::uint64_t bodyBytes, bool announced) {
    test::HostileServer server({.bodyBytes = bodyBytes, .announceLength = announced});
    test::runFor(50);
    const long before = statusKb("VmRSS");
    resetPeak();
    std::string result = "taken";
    try {
        auto reply = test::runTask(httpSend({.url = server.url("/")}));
        result = "taken, " + std::to_string(reply.body.size()) + " bytes";
    } catch (const ReplyTooLargeError&) {
        result = "refused";
    }
    const long peak = statusKb("VmHWM");
    test::runUntil([&] { return server.finished() == 1; }, 5000);
    std::printf("%-34s %-24s rss before %6ld kB, peak %6ld kB (+%ld kB); server sent %.1f MB of %.1f MB\n", what,
                result.c_str(), before, peak, peak - before, double(server.bytesSent()) / (1 << 20),
                double(bodyBytes) / (1 << 20));
}

}  // namespace

int main() {
    // A first request, so that the session, TLS backend and resolver are set
    // up before anything is measured.
    measure("warm-up (1 kB)", 1024, true);
    measure("50 MB, length announced", 50ull << 20, true);
    measure("50 MB, length not announced", 50ull << 20, false);
    measure("4 MB (at the limit), not announced", kDefaultBodyLimitBytes, false);
    return 0;
}
