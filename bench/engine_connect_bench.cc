// How much the engine adds to OpenVPN's own connect time: from connect() to
// the "connected" stage through the engine (the profile check, the pkexec
// stand-in and the administrator helper with its session directory, the
// management conversation over its socket), against the
// same OpenVPN client started directly with the same profile until its log
// says "Initialization Sequence Completed". Same node, alternating order,
// several rounds; prints both medians and their ratio.
//
// Target: the engine adds at most 10 % or 150 ms, whichever is larger.

#include <gio/gio.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/future.h"
#include "engine/vpn_engine.h"
#include "support/loop.h"
#include "support/openvpn_node.h"

using namespace qel;

namespace {

double nowMs() { return double(g_get_monotonic_time()) / 1000.0; }

std::string fileText(const std::string& path) {
    char* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return "";
    std::string text(contents, length);
    g_free(contents);
    return text;
}

// Polls every 2 ms of real time until pred() holds or ms ran out.
bool pollUntil(const std::function<bool()>& pred, int ms) {
    const double end = nowMs() + ms;
    while (!pred()) {
        if (nowMs() > end) return false;
        test::runFor(2);
    }
    return true;
}

double viaEngine(test::OpenVpnNode& node, const std::string& profile) {
    double connectedAt = 0;
    auto engine = createConfiguredEngine(node.engineConfig(),
                                         [&](const std::string& stage) {
                                             if (stage == "connected") connectedAt = nowMs();
                                         },
                                         {}, {});
    const double start = nowMs();
    auto started = share(engine->connect(profile));
    if (!test::runUntil([&] { return connectedAt > 0 || started.failed(); }, 30000) || connectedAt == 0)
        throw std::runtime_error("the engine did not connect: " + engine->lastError());
    const double took = connectedAt - start;
    test::runTask(engine->disconnect());
    if (!node.waitForNoClients()) throw std::runtime_error("OpenVPN did not stop");
    return took;
}

double direct(test::OpenVpnNode& node, const std::string& profilePath, int round) {
    const auto log = node.dir() + "/direct-" + std::to_string(round) + ".log";
    const auto program = test::OpenVpnNode::openVpnPath();
    const char* argv[] = {program.c_str(), "--config", profilePath.c_str(), "--log", log.c_str(), nullptr};
    const double start = nowMs();
    GError* error = nullptr;
    auto client = adopt(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error));
    if (!client) throw std::runtime_error(error ? error->message : "cannot start openvpn");
    bool up =
        pollUntil([&] { return fileText(log).find("Initialization Sequence Completed") != std::string::npos; }, 30000);
    const double took = nowMs() - start;
    g_subprocess_send_signal(client.get(), SIGTERM);
    bool ended = false;
    g_subprocess_wait_async(
        client.get(), nullptr, [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; },
        &ended);
    test::runUntil([&] { return ended; }, 10000);
    if (!up) throw std::runtime_error("OpenVPN did not connect directly:\n" + fileText(log));
    return took;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    try {
        test::OpenVpnNode node;
        const auto profile = node.clientProfile();
        const auto profilePath = node.dir() + "/direct.ovpn";
        if (!g_file_set_contents(profilePath.c_str(), profile.c_str(), -1, nullptr))
            throw std::runtime_error("cannot write the profile");

        std::vector<double> engineMs, directMs;
        for (int round = 0; round < rounds; ++round) {
            // Alternating order, so that neither side always meets a node that
            // has just dropped the other's client.
            if (round % 2 == 0) {
                engineMs.push_back(viaEngine(node, profile));
                test::runFor(200);
                directMs.push_back(direct(node, profilePath, round));
            } else {
                directMs.push_back(direct(node, profilePath, round));
                test::runFor(200);
                engineMs.push_back(viaEngine(node, profile));
            }
            test::runFor(200);
            std::printf("round %d: engine %.0f ms, direct %.0f ms\n", round + 1, engineMs.back(), directMs.back());
        }
        const double e = median(engineMs), d = median(directMs);
        const double allowed = std::max(d * 0.10, 150.0);
        std::printf(
            "median over %d rounds: engine %.0f ms, plain openvpn %.0f ms, ratio %.3f, added %.0f ms "
            "(allowed %.0f ms): %s\n",
            rounds, e, d, e / d, e - d, allowed, e - d <= allowed ? "within target" : "OVER TARGET");
        return e - d <= allowed ? 0 : 2;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "benchmark failed: %s\n", ex.what());
        return 1;
    }
}
