// Many connects and disconnects through one engine against the OpenVPN test
// node, as a user who toggles the connection all day: the time of each cycle
// (connect to "connected", then disconnect to "disconnected"), and what the
// run leaves behind: OpenVPN processes (zombies apart), administrator helpers,
// session directories, open descriptors and resident memory.
//
// Target: nothing left, resident memory grown by less than 5 MB.
// Run: soak_bench [cycles]   (default 200)

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/future.h"
#include "engine/vpn_engine.h"
#include "openvpn/helper_protocol.h"
#include "support/loop.h"
#include "support/openvpn_node.h"

using namespace qel;

namespace {

double nowMs() { return double(g_get_monotonic_time()) / 1000.0; }

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    GDir* d = g_dir_open(dir.c_str(), 0, nullptr);
    if (!d) return names;
    while (const char* name = g_dir_read_name(d)) names.emplace_back(name);
    g_dir_close(d);
    return names;
}

int openDescriptors() { return int(entries("/proc/self/fd").size()); }

double rssMb() {
    std::istringstream status(fileText("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

struct Proc {
    int pid = 0;
    int parent = 0;
    char state = '?';
    std::string name;
};

std::vector<Proc> processes() {
    std::vector<Proc> all;
    for (const auto& name : entries("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto stat = fileText("/proc/" + name + "/stat");
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
        Proc p;
        p.pid = std::atoi(name.c_str());
        p.name = stat.substr(open + 1, close - open - 1);
        p.state = stat[close + 2];
        p.parent = std::atoi(stat.c_str() + close + 4);
        all.push_back(p);
    }
    return all;
}

// Processes below this one: the administrator helpers (pkexec becomes the
// helper, a child of this process) and their OpenVPN clients; the node is an
// OpenVPN child of this process itself and is not counted.
struct Left {
    int openVpn = 0;
    int openVpnZombies = 0;
    int helpers = 0;
};

Left leftBelow() {
    const auto all = processes();
    const int self = int(getpid());
    auto below = [&](const Proc& p) {
        for (int pid = p.parent, hops = 0; pid > 1 && hops < 64; ++hops) {
            if (pid == self) return true;
            auto it = std::find_if(all.begin(), all.end(), [&](const Proc& q) { return q.pid == pid; });
            if (it == all.end()) return false;
            pid = it->parent;
        }
        return false;
    };
    Left left;
    for (const auto& p : all) {
        if (!below(p)) continue;
        if (p.name == "openvpn" && p.parent != self) ++(p.state == 'Z' ? left.openVpnZombies : left.openVpn);
        // comm holds the first 15 bytes of the program's name.
        if (p.name.rfind("tavrio-qel-vpn", 0) == 0) ++left.helpers;
    }
    return left;
}

// The session directory of the OpenVPN client running now, from its
// command line ("--cd <dir>").
std::string sessionDirOf(const std::vector<int>& clients) {
    for (int pid : clients) {
        auto cmdline = fileText("/proc/" + std::to_string(pid) + "/cmdline");
        std::vector<std::string> args;
        for (std::size_t at = 0; at < cmdline.size();) {
            auto end = cmdline.find('\0', at);
            args.push_back(cmdline.substr(at, end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--cd") return args[i + 1];
    }
    return "";
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    auto at = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // Progress shows as it comes, also into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        test::OpenVpnNode node;
        const auto profile = node.clientProfile();
        std::string stage;
        auto engine = createConfiguredEngine(node.engineConfig(), [&](const std::string& s) { stage = s; }, {}, {});

        const int fdsBefore = openDescriptors();
        const double rssBefore = rssMb();
        double rssAfterFirst = 0;
        int fdsAfterFirst = 0;
        std::vector<double> cycleMs;
        std::set<std::string> sessionDirs;
        int failures = 0;
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            const double start = nowMs();
            auto connected = share(engine->connect(profile));
            if (!test::runUntil([&] { return stage == "connected" || connected.failed(); }, 30000) ||
                stage != "connected") {
                ++failures;
                std::fprintf(stderr, "cycle %d: no connection (%s)\n", cycle, engine->lastError().c_str());
            } else {
                auto dir = sessionDirOf(node.clientPids());
                if (!dir.empty()) sessionDirs.insert(dir);
            }
            test::runTask(engine->disconnect());
            if (stage != "disconnected") throw std::runtime_error("cycle " + std::to_string(cycle) + " did not end");
            cycleMs.push_back(nowMs() - start);
            if (!node.waitForNoClients()) throw std::runtime_error("OpenVPN did not stop");
            if (cycle == 1) {
                rssAfterFirst = rssMb();
                fdsAfterFirst = openDescriptors();
            }
            if (cycle % 20 == 0)
                std::printf("cycle %d: %.0f ms, RSS %.1f MB, %d descriptors\n", cycle, cycleMs.back(), rssMb(),
                            openDescriptors());
        }
        engine.reset();
        // The helpers and their OpenVPN end on their own: give them the time
        // the engine gives them.
        test::runFor(3000);

        const auto left = leftBelow();
        int dirsLeft = 0;
        for (const auto& dir : sessionDirs) dirsLeft += g_file_test(dir.c_str(), G_FILE_TEST_EXISTS) ? 1 : 0;
        const int fdsAfter = openDescriptors();
        const double rssAfter = rssMb();

        std::printf("%d cycles (%d without a connection): per cycle median %.0f ms, p95 %.0f ms, max %.0f ms\n", cycles,
                    failures, percentile(cycleMs, 0.5), percentile(cycleMs, 0.95), percentile(cycleMs, 1.0));
        std::printf("left: %d OpenVPN processes, %d OpenVPN zombies, %d helpers, %d of %zu session directories in %s\n",
                    left.openVpn, left.openVpnZombies, left.helpers, dirsLeft, sessionDirs.size(),
                    std::string(vpn_helper::kSessionRoot).c_str());
        std::printf("descriptors: %d before, %d after the first cycle, %d after\n", fdsBefore, fdsAfterFirst, fdsAfter);
        std::printf(
            "RSS: %.1f MB before, %.1f MB after the first cycle, %.1f MB after: grown %.1f MB since the "
            "first cycle\n",
            rssBefore, rssAfterFirst, rssAfter, rssAfter - rssAfterFirst);
        const bool clean = failures == 0 && left.openVpn == 0 && left.openVpnZombies == 0 && left.helpers == 0 &&
                           dirsLeft == 0 && fdsAfter <= fdsBefore && rssAfter - rssAfterFirst < 5.0;
        std::printf("%s\n", clean ? "within target" : "OVER TARGET");
        return clean ? 0 : 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
}
