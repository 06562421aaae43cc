// The two public addresses: the user's own (without the tunnel, kept in the
// secure store across runs) and the one the world sees while connected.

#include "connection/connector.h"
#include "core/async.h"
#include "core/diagnostics.h"
#include "core/http.h"
#include "core/json.h"
#include "core/settings.h"
#include "service/secure_store.h"

namespace qel {

namespace {

constexpr std::int64_t kFetchLimitMs = 8000;
constexpr int kConnectedAttempts = 8;
constexpr std::int64_t kFirstWaitMs = 2000;  // give the tunnel's routes a moment
constexpr std::int64_t kNextWaitMs = 3000;
const char* const kRealIpKey = "real_ip";

std::string echoUrl() {
    std::string base = Settings::get().ipEchoUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/?format=json";
}

}  // namespace

Task<void> ConnectionController::awaitRealIpLoad() {
    if (!realIpLoaded_) co_return;
    auto loaded = *realIpLoaded_;
    co_await loaded;
}

Task<std::optional<std::string>> ConnectionController::fetchIp() {
    // Named values before co_await (see GCC 12 in core/task.h).
    HttpRequest request;
    request.url = echoUrl();
    request.timeoutMs = kFetchLimitMs;
    request.maxBodyBytes = kLookupBodyLimitBytes;
    // A kept-alive connection still carries the address it was opened from:
    // one opened before the tunnel came up (or went down) would show the old
    // address, or stall while the far end drops it. Each check opens its own.
    request.headers.emplace_back("Connection", "close");
    HttpReply reply;
    try {
        auto sending = httpSend(std::move(request));
        reply = co_await std::move(sending);
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Asking the IP echo");
        co_return std::nullopt;
    }
    if (reply.status != 200) co_return std::nullopt;
    auto json = parseJson(reply.body);
    if (!json || !json->is_object()) co_return std::nullopt;
    auto ip = json->find("ip");
    if (ip == json->end() || !ip->is_string()) co_return std::nullopt;
    auto text = ip->get<std::string>();
    if (text.empty()) co_return std::nullopt;
    co_return text;
}

Task<void> ConnectionController::refreshIp() {
    const std::uint64_t own = ++ipSeq_;
    auto alive = lifetime_.token();
    auto superseded = [this, own, alive] { return !alive || ipSeq_ != own || stage.get() != Stage::Connected; };

    if (stage.get() == Stage::Connected) {
        publicIp.set("Checking...");
        for (int attempt = 0; attempt < kConnectedAttempts; ++attempt) {
            co_await delay(attempt == 0 ? kFirstWaitMs : kNextWaitMs);
            if (superseded()) co_return;
            auto ip = co_await fetchIp();
            if (!alive) co_return;
            co_await awaitRealIpLoad();
            if (superseded()) co_return;
            // The own address means the traffic does not go through the
            // tunnel yet: ask again.
            if (ip && *ip != realIp.get()) {
                publicIp.set(*ip);
                co_return;
            }
        }
        publicIp.set("Unknown");
        co_return;
    }

    auto ip = co_await fetchIp();
    if (!alive) co_return;
    co_await awaitRealIpLoad();
    // A tunnel that came up meanwhile may have carried the request: its
    // address must never be taken for the user's own.
    if (!alive || ipSeq_ != own || stage.get() == Stage::Connected) co_return;
    if (!ip) {
        publicIp.set(realIp.get());
        co_return;
    }
    realIp.set(*ip);
    publicIp.set(*ip);
    try {
        auto writing = SecureStore::instance().write(kRealIpKey, *ip);
        co_await std::move(writing);
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Storing the real address");
    }
}

Task<void> ConnectionController::loadRealIp() {
    auto alive = lifetime_.token();
    try {
        auto reading = SecureStore::instance().read(kRealIpKey);
        auto stored = co_await std::move(reading);
        if (alive && stored && !stored->empty()) realIp.set(*stored);
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Reading the stored real address");
    }
}

}  // namespace qel
