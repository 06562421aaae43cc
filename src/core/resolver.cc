/*
 * Turns a host name into the text of its first address within a time limit. lookup() reports a
 * failed resolution as an empty result, so firstAddress() has only the timeout to catch and turn
 * into the same answer.
 */
#include "core/resolver.h"

#include <gio/gio.h>

#include "core/async.h"
#include "core/diagnostics.h"

namespace qel {

namespace {

using AddressList = GPtr<GList, g_resolver_free_addresses>;

// The lookup itself; it owns what it uses, as it may end after its waiter
// gave up.
Task<std::optional<std::string>> lookup(std::string host, Cancellable cancel) {
    auto resolver = adopt(g_resolver_get_default());
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_resolver_lookup_by_name_async(resolver.get(), host.c_str(), cancel.get(), cb, data);
    });
    GError* error = nullptr;
    AddressList addresses(g_resolver_lookup_by_name_finish(resolver.get(), res.get(), &error));
    GErrorPtr dropped(error);
    // The list is null after a failed lookup, so it is tested before its first element is touched.
    if (!addresses || !G_IS_INET_ADDRESS(addresses->data)) co_return std::nullopt;
    GCharPtr text(g_inet_address_to_string(G_INET_ADDRESS(addresses->data)));
    if (!text) co_return std::nullopt;
    co_return std::string(text.get());
}

}  // namespace

Task<std::optional<std::string>> firstAddress(std::string host, std::int64_t limitMs) {
    Cancellable cancel;
    try {
        // Both sides get the same cancel, which is how the limit reaches the GIO call. The host is
        // moved in, so that lookup() owns it even after this coroutine has ended.
        auto limited = withTimeout(limitMs, lookup(std::move(host), cancel), cancel);
        co_return co_await std::move(limited);
    } catch (const TimeoutError&) {
        swallowed(G_LOG_DOMAIN, "Resolving a name");
        co_return std::nullopt;
    }
}

}  // namespace qel
