// tavrio-qel-dns: OpenVPN's --up, --route-up and --down command, run as
// administrator inside the session directory (OpenVPN's --cd). It takes the
// device from OpenVPN's `dev` variable only, keeps from what the server
// pushed nothing but name servers and search domains, hands those to
// systemd-resolved or resolvconf, and records what it did for its own later
// steps and for the helper's undo (session_record.h). Its output reaches
// the session log. No shell runs, nothing is expanded.

#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "dns_backend.h"
#include "pushed_options.h"
#include "route_fields.h"
#include "session_place.h"
#include "session_record.h"

using namespace qel::dns_step;

namespace {

// Every query to the tunnel's servers ("~." and the default route).
// Off for now: the server's names only add to the system's own.
constexpr bool kRouteAllDns = false;
constexpr auto kStepLimit = std::chrono::seconds(5);
// Far beyond any real server's push.
constexpr int kMaxForeignOptions = 1000;
constexpr std::size_t kMaxShownBytes = 300;

void say(const std::string& line) { std::cout << "tavrio-qel-dns: " << line << std::endl; }

// Pushed text as a single log line: only printable ASCII, bounded.
std::string shown(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, kMaxShownBytes)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (text.size() > kMaxShownBytes) out += "...";
    return out;
}

std::string describe(const DnsRecord& record) {
    std::string text;
    for (const auto& server : record.applied.servers) text += " " + server;
    if (!record.applied.domains.empty()) text += "; search";
    for (const auto& domain : record.applied.domains) text += " " + domain;
    return text;
}

const char* backendText(Backend backend) {
    return backend == Backend::Resolved ? "systemd-resolved" : backend == Backend::Resolvconf ? "resolvconf" : "none";
}

int up(int dir, const std::string& dev, int ifindex, Clock::time_point deadline) {
    std::vector<std::string> options;
    for (int n = 1; n <= kMaxForeignOptions; ++n) {
        const char* value = std::getenv(("foreign_option_" + std::to_string(n)).c_str());
        if (!value) break;
        options.emplace_back(value);
    }
    const auto pushed = readPushedOptions(options);
    for (const auto& dropped : pushed.dropped) say("Dropped a pushed option: " + shown(dropped));

    std::string error;
    // A device of an earlier start of this session is taken back first.
    if (auto earlier = readDnsRecord(dir); earlier && earlier->dev != dev && !revertDns(*earlier, deadline, 1, error))
        say("Earlier DNS settings not taken back: " + error);
    DnsRecord record{dev, ifindex, Backend::None, pushed.settings};
    if (!record.applied.empty()) record.backend = chooseBackend(deadline);
    // Recorded before applying, so that the undo also covers a step cut short.
    if (!writeDnsRecord(dir, record)) {
        say("The session record cannot be written; DNS settings left alone.");
        return 1;
    }
    if (record.applied.empty()) return 0;
    if (record.backend == Backend::None)
        say("Neither systemd-resolved nor resolvconf is there; DNS settings left alone.");
    else if (!applyDns(record, kRouteAllDns, deadline, 1, error))
        say("DNS settings not applied: " + error);
    else
        say(std::string("DNS through ") + backendText(record.backend) + " on " + dev + ":" + describe(record));
    return 0;
}

int routeUp(int dir) {
    if (!writeFields(dir, kRoutesRecord, routeFields(environ))) {
        say("The route record cannot be written.");
        return 1;
    }
    return 0;
}

int down(int dir, const DnsRecord& record, Clock::time_point deadline) {
    std::string error;
    if (!revertDns(record, deadline, 1, error)) say("DNS settings not taken back: " + error);
    unlinkat(dir, kDnsRecord, 0);
    return 0;
}

int run(std::string_view step) {
    const auto deadline = Clock::now() + kStepLimit;
    const char* devText = std::getenv("dev");
    const std::string dev = devText ? devText : "";
    const int ifindex = isDeviceName(dev) ? int(if_nametoindex(dev.c_str())) : 0;
    // No device of the kernel's (OpenVPN's "dev null"): no DNS to set, and
    // nothing to refuse: a failing step would end the connection.
    if (ifindex <= 0) {
        say("No such device: " + shown(dev) + "; DNS settings left alone.");
        return 0;
    }
    std::string error;
    const int dir = openSessionHere(error);
    if (dir < 0) {
        say(error);
        return 1;
    }
    if (step == "up") return up(dir, dev, ifindex, deadline);
    // Later steps act only on the device that up recorded.
    const auto record = readDnsRecord(dir);
    if (!record || record->dev != dev || record->ifindex != ifindex) {
        say("Device " + dev + " is not the one this session set up; nothing done.");
        return 0;
    }
    return step == "route-up" ? routeUp(dir) : down(dir, *record, deadline);
}

}  // namespace

int main(int argc, char** argv) {
    umask(077);
    // Only OpenVPN, started by the helper, runs this; never a user through pkexec.
    if (std::getenv("PKEXEC_UID")) {
        say("Refused: started through pkexec.");
        return 1;
    }
    // OpenVPN appends the device, MTU and addresses to up and down: the device
    // is taken from its variable alone, the rest is not needed.
    const std::string_view step = argc >= 2 ? argv[1] : "";
    if (step != "up" && step != "route-up" && step != "down") {
        say("Usage: tavrio-qel-dns up|route-up|down (OpenVPN runs it).");
        return 2;
    }
    if (geteuid() != 0) {
        say("Refused: not running as administrator.");
        return 1;
    }
    // Stop signals that reach this step (a user's kill of the group, say)
    // must not cut it short: a step cut short leaves its work half done and
    // ends OpenVPN as failed. Its own time limit bounds it, and the helper's
    // SIGKILL of the group still ends it.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) std::signal(sig, SIG_IGN);
    try {
        return run(step);
    } catch (const std::exception& failure) {
        say(std::string("Failed: ") + failure.what());
    }
    return 1;
}
