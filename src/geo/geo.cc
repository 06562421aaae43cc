#include "geo/geo.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>

#include "core/async.h"
#include "core/diagnostics.h"
#include "core/resolver.h"
#include "core/text.h"

namespace qel {

namespace {

// Host name resolution gives up after this long.
constexpr std::int64_t kResolveLimitMs = 6000;
// The pause before each of the three attempts.
constexpr std::int64_t kAttemptPausesMs[] = {0, 1500, 4000};

}  // namespace

std::string Geo::lookupKey(const std::string& text) {
    std::string key = trimText(text);
    if (key == "-" || key == "...") return "";
    // One colon after something is a port; two or more make an IPv6 address.
    auto colon = key.find(':');
    if (colon != std::string::npos && colon > 0 && std::count(key.begin(), key.end(), ':') == 1) key.resize(colon);
    return key;
}

Task<std::optional<GeoInfo>> Geo::lookup(std::string text) {
    const std::string key = lookupKey(text);
    if (key.empty()) co_return std::nullopt;

    if (!diskLoad_) diskLoad_ = share(loadDisk());
    Future<void> load = *diskLoad_;
    try {
        co_await load;
    } catch (...) {
        // The load swallows its failures; this only guards the contract.
        swallowed(G_LOG_DOMAIN, "Loading the place cache");
    }

    if (const GeoInfo* hit = cache_.find(key)) co_return *hit;

    Future<Answer> found;
    if (auto it = pending_.find(key); it != pending_.end()) {
        found = it->second;
    } else {
        found = share(find(key));
        if (!found.done()) {
            pending_.emplace(key, found);
            // Runs before any waiter resumes, so a caller that comes back
            // with the same key after the end starts afresh or hits the cache.
            found.then([key] { pending_.erase(key); });
        }
    }
    Answer answer;
    try {
        answer = co_await found;
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Looking up a place");
        answer.reset();
    }
    co_return answer;
}

Task<Geo::Answer> Geo::find(std::string key) {
    std::string address = key;
    if (!g_hostname_is_ip_address(key.c_str())) {
        auto resolved = co_await firstAddress(key, kResolveLimitMs);
        if (!resolved) co_return std::nullopt;
        address = *resolved;
    }

    if (const GeoInfo* known = cache_.find(address)) {
        GeoInfo info = *known;
        cache_.put(key, info);
        co_return info;
    }

    Answer answer;
    for (std::int64_t pause : kAttemptPausesMs) {
        co_await delay(pause);
        std::vector<Task<Answer>> race;
        race.push_back(fromGeojs(address));
        race.push_back(fromIpwho(address));
        race.push_back(fromIpinfo(address));
        answer = co_await firstAnswer(std::move(race));
        if (!answer) answer = co_await fromIpapi(address);
        if (!answer) answer = co_await fromCountryIs(address);
        if (answer) break;
    }
    if (!answer) co_return std::nullopt;

    cache_.put(key, *answer);
    cache_.put(address, *answer);
    spawn(saveDisk());
    co_return answer;
}

Task<Geo::Answer> Geo::firstAnswer(std::vector<Task<Answer>> queries) {
    auto first = co_await firstOf(std::move(queries), [](const Answer& a) { return a.has_value(); });
    if (!first) co_return std::nullopt;
    co_return std::move(*first);
}

}  // namespace qel
