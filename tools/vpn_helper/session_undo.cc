/*
 * Reverts a session's DNS settings and routes from the records in its directory, then deletes each
 * record. undoSession opens the directory once and gives both steps the same deadline, DNS first.
 * A missing directory or record simply means there is nothing to undo.
 */
#include "session_undo.h"

#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include "dns_backend.h"
#include "route_fields.h"
#include "run_program.h"
#include "session_record.h"

namespace qel::vpn_helper {

namespace {

using namespace qel::dns_step;

const std::vector<std::string_view> kIpPaths{"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};

// resolved forgets a link when its device goes; an index that names another
// device by now is not this session's.
bool indexStillOurs(const DnsRecord& record) {
    // An index with no device still counts as ours; only a different name rules it out. With
    // "tun0" recorded, an index now naming "eth1" gives false.
    char name[IF_NAMESIZE] = {};
    return !if_indextoname(unsigned(record.ifindex), name) || record.dev == name;
}

void undoDns(int dir, Clock::time_point deadline) {
    const auto record = readDnsRecord(dir);
    if (!record) return;
    std::string ignored;
    if (record->backend != Backend::Resolved || indexStillOurs(*record)) revertDns(*record, deadline, -1, ignored);
    unlinkat(dir, kDnsRecord, 0);
}

void undoRoutes(int dir, Clock::time_point deadline) {
    const auto fields = readFields(dir, kRoutesRecord);
    if (!fields) return;
    const auto routes = survivingRoutes(*fields);
    // With no routes left, the search for ip is skipped, yet the record is still removed below.
    if (const auto ip = routes.empty() ? std::nullopt : findRootProgram(kIpPaths)) {
        for (const auto& route : routes) {
            std::vector<std::string> args{"-4", "route", "del", route.destination, "via", route.gateway};
            if (!route.metric.empty()) args.insert(args.end(), {"metric", route.metric});
            runProgram(*ip, args, "", deadline, -1);
        }
    }
    unlinkat(dir, kRoutesRecord, 0);
}

}  // namespace

void undoSession(const std::string& sessionDir) {
    // One limit for both steps: if DNS takes 1.5 of the 2 seconds, the routes have 0.5 left.
    const auto deadline = Clock::now() + kUndoLimit;
    const int dir = open(sessionDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    undoDns(dir, deadline);
    undoRoutes(dir, deadline);
    close(dir);
}

}  // namespace qel::vpn_helper
