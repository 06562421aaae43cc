// The server of a profile: its address from the "remote" line, its host, and
// the host's IP address through a shared, memoised DNS lookup.

#include <gio/gio.h>

#include <algorithm>
#include <sstream>

#include "connection/connector.h"
#include "core/async.h"
#include "core/resolver.h"
#include "core/text.h"

namespace qel {

namespace {

constexpr std::int64_t kLookupLimitMs = 6000;

}  // namespace

std::string ConnectionController::parseServer(const std::string& profileText) {
    std::istringstream lines(profileText);
    for (std::string line; std::getline(lines, line, '\n');) {
        line = trimText(line);
        if (!line.starts_with("remote ")) continue;
        std::istringstream words(line);
        std::vector<std::string> parts;
        for (std::string word; words >> word;) parts.push_back(word);
        if (parts.size() >= 3) return parts[1] + ":" + parts[2];
        if (parts.size() == 2) return parts[1];
    }
    return "-";
}

std::string ConnectionController::serverHost(const std::string& profileText) {
    std::string address = parseServer(profileText);
    auto colon = address.find(':');
    if (std::count(address.begin(), address.end(), ':') == 1 && colon != 0) return address.substr(0, colon);
    return address;
}

Future<std::string> ConnectionController::serverIp(const std::string& profileText) {
    std::string host = serverHost(profileText);
    if (auto it = serverIps_.find(host); it != serverIps_.end()) return it->second;
    Future<std::string> result;
    serverIps_.emplace(host, result);
    spawn(resolve(host, result));
    return result;
}

Task<void> ConnectionController::resolve(std::string host, Future<std::string> result) {
    if (host == "-" || g_hostname_is_ip_address(host.c_str())) {
        result.resolve(host);
        co_return;
    }
    auto alive = lifetime_.token();
    auto lookup = firstAddress(host, kLookupLimitMs);
    auto address = co_await std::move(lookup);
    if (!address && alive) {
        // Not memoised: the next caller tries again. Only this lookup can be
        // pending for host, so the entry is ours.
        serverIps_.erase(host);
    }
    result.resolve(address.value_or(host));
}

}  // namespace qel
