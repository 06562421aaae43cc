#include "geo/geo.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>

#include "core/async.h"

namespace qel {

namespace {

using GListOfAddresses = GPtr<GList, g_resolver_free_addresses>;

// Host name resolution gives up after this long.
constexpr std::int64_t kResolveLimitMs = 6000;
// The pause before each of the three attempts.
constexpr std::int64_t kAttemptPausesMs[] = {0, 1500, 4000};

}  // namespace

std::string Geo::_lookupKey(const std::string& text) {
    std::string key = trimText(text);
    if (key == "-" || key == "...") return "";
    // One colon after something is a port; two or more make an IPv6 address.
    auto colon = key.find(':');
    if (colon != std::string::npos && colon > 0 && std::count(key.begin(), key.end(), ':') == 1) key.resize(colon);
    return key;
}

Task<std::optional<GeoInfo>> Geo::lookup(std::string text) {
    const std::string key = _lookupKey(text);
    if (key.empty()) co_return std::nullopt;

    if (!_diskLoad) _diskLoad = share(_loadDisk());
    Future<void> load = *_diskLoad;
    try {
        co_await load;
    } catch (...) {
        // The load swallows its failures; this only guards the contract.
    }

    if (const GeoInfo* hit = _cache.find(key)) co_return *hit;

    Future<Answer> found;
    if (auto it = _pending.find(key); it != _pending.end()) {
        found = it->second;
    } else {
        found = share(_find(key));
        if (!found.done()) {
            _pending.emplace(key, found);
            // Runs before any waiter resumes, so a caller that comes back
            // with the same key after the end starts afresh or hits the cache.
            found.then([key] { _pending.erase(key); });
        }
    }
    Answer answer;
    try {
        answer = co_await found;
    } catch (...) {
        answer.reset();
    }
    co_return answer;
}

Task<Geo::Answer> Geo::_find(std::string key) {
    std::string address = key;
    if (!g_hostname_is_ip_address(key.c_str())) {
        auto resolved = co_await _resolve(key);
        if (!resolved) co_return std::nullopt;
        address = *resolved;
    }

    if (const GeoInfo* known = _cache.find(address)) {
        GeoInfo info = *known;
        _cache.put(key, info);
        co_return info;
    }

    Answer answer;
    for (std::int64_t pause : kAttemptPausesMs) {
        co_await delay(pause);
        std::vector<Task<Answer>> race;
        race.push_back(_fromGeojs(address));
        race.push_back(_fromIpwho(address));
        race.push_back(_fromIpinfo(address));
        answer = co_await _firstOf(std::move(race));
        if (!answer) answer = co_await _fromIpapi(address);
        if (!answer) answer = co_await _fromCountryIs(address);
        if (answer) break;
    }
    if (!answer) co_return std::nullopt;

    _cache.put(key, *answer);
    _cache.put(address, *answer);
    spawn(_saveDisk());
    co_return answer;
}

Task<std::optional<std::string>> Geo::_resolve(std::string host) {
    auto resolver = adopt(g_resolver_get_default());
    // The resolver has no time limit of its own; cancelling ends the wait at
    // once even when the system's lookup goes on.
    Cancellable cancel;
    Timer limit(kResolveLimitMs, [cancel] { cancel.cancel(); });
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_resolver_lookup_by_name_async(resolver.get(), host.c_str(), cancel.get(), cb, data);
    });
    GError* error = nullptr;
    GListOfAddresses addresses(g_resolver_lookup_by_name_finish(resolver.get(), res.get(), &error));
    GErrorPtr dropped(error);
    if (!addresses || !G_IS_INET_ADDRESS(addresses->data)) co_return std::nullopt;
    GCharPtr text(g_inet_address_to_string(G_INET_ADDRESS(addresses->data)));
    if (!text) co_return std::nullopt;
    co_return std::string(text.get());
}

Task<Geo::Answer> Geo::_firstOf(std::vector<Task<Answer>> queries) {
    auto first = co_await firstOf(std::move(queries), [](const Answer& a) { return a.has_value(); });
    if (!first) co_return std::nullopt;
    co_return std::move(*first);
}

}  // namespace qel
