#pragma once
// What the DNS step did, kept in the session directory for its later steps
// and for the helper's undo. Two root-only files of "name=value" lines:
//   dns.record     the device, its index, the backend, what was applied
//   routes.record  OpenVPN's route variables as they were at route-up
// Files are replaced whole (written aside, then renamed), read only when
// root's, regular and small. Plain C++.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pushed_options.h"

namespace qel::dns_step {

inline constexpr const char* kDnsRecord = "dns.record";
inline constexpr const char* kRoutesRecord = "routes.record";

enum class Backend { None, Resolved, Resolvconf };

struct DnsRecord {
    std::string dev;
    int ifindex = 0;
    Backend backend = Backend::None;
    DnsSettings applied;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// Writes name=value lines; false when a value holds a line break or the
// file cannot be written.
bool writeFields(int dirFd, const char* name, const Fields& fields);
// The file's lines, or nothing when it is missing or not safe to trust.
std::optional<Fields> readFields(int dirFd, const char* name);
// The value of the first line with this name, or "".
std::string field(const Fields& fields, std::string_view name);

bool writeDnsRecord(int dirFd, const DnsRecord& record);
std::optional<DnsRecord> readDnsRecord(int dirFd);

}  // namespace qel::dns_step
