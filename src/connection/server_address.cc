// The server of a profile: its address from the "remote" line, its host, and
// the host's IP address through a shared, memoised DNS lookup.

#include <gio/gio.h>

#include <algorithm>
#include <sstream>

#include "connection/connector.h"
#include "core/async.h"
#include "service/geo_info.h"

namespace qel {

namespace {

constexpr std::int64_t kLookupLimitMs = 6000;

using AddressList = GPtr<GList, g_resolver_free_addresses>;

// The text form of the first address the resolver gives for host; throws
// when the lookup fails or is cancelled.
Task<std::optional<std::string>> firstAddress(std::string host, Cancellable cancel) {
    auto resolver = adopt(g_resolver_get_default());
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_resolver_lookup_by_name_async(resolver.get(), host.c_str(), cancel.get(), cb, data);
    });
    GError* error = nullptr;
    AddressList addresses(g_resolver_lookup_by_name_finish(resolver.get(), res.get(), &error));
    throwIfError(error);
    if (!addresses) co_return std::nullopt;
    GCharPtr text(g_inet_address_to_string(G_INET_ADDRESS(addresses.get()->data)));
    if (!text) co_return std::nullopt;
    co_return std::string(text.get());
}

}  // namespace

std::string Connector::parseServer(const std::string& profileText) {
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

std::string Connector::serverHost(const std::string& profileText) {
    std::string address = parseServer(profileText);
    auto colon = address.find(':');
    if (std::count(address.begin(), address.end(), ':') == 1 && colon != 0) return address.substr(0, colon);
    return address;
}

Future<std::string> Connector::serverIp(const std::string& profileText) {
    std::string host = serverHost(profileText);
    if (auto it = _serverIps.find(host); it != _serverIps.end()) return it->second;
    Future<std::string> result;
    _serverIps.emplace(host, result);
    spawn(_resolve(host, result));
    return result;
}

Task<void> Connector::_resolve(std::string host, Future<std::string> result) {
    if (host == "-" || g_hostname_is_ip_address(host.c_str())) {
        result.resolve(host);
        co_return;
    }
    std::optional<std::string> address;
    try {
        Cancellable cancel;
        auto lookup = withTimeout(kLookupLimitMs, firstAddress(host, cancel), cancel);
        address = co_await std::move(lookup);
    } catch (...) {
    }
    if (!address) {
        // Not memoised: the next caller tries again. Only this lookup can be
        // pending for host, so the entry is ours.
        _serverIps.erase(host);
        result.resolve(host);
        co_return;
    }
    result.resolve(*address);
}

}  // namespace qel
