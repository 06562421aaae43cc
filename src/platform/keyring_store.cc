/*
 * Runs each keyring operation as a coroutine: the key becomes a libsecret attribute table, gioCall
 * starts the asynchronous request and suspends until its result arrives, and the matching finish
 * call turns that into a value or an exception. Nothing is cached between calls.
 */
#include "platform/keyring_store.h"

#include <libsecret/secret.h>

#include "core/async.h"

namespace qel {

namespace {

// Items are found by the application's schema and one "key" attribute.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.tavrio.qel_app.SecureStore",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &s;
}

using Attributes = GPtr<GHashTable, g_hash_table_unref>;
using SecretText = GPtr<char, secret_password_free>;

// The table frees its keys and values with g_free, so both strings go in as g_strdup copies.
Attributes attributes(const std::string& key) {
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("key"), g_strdup(key.c_str()));
    return table;
}

}  // namespace

Task<std::optional<std::string>> KeyringStore::read(std::string key) {
    auto attrs = attributes(key);
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        secret_password_lookupv(schema(), attrs.get(), nullptr, cb, data);
    });
    GError* error = nullptr;
    SecretText value(secret_password_lookup_finish(res.get(), &error));
    // Checked before the null test: a key that is not stored gives null without an error, and a
    // failed lookup must not pass for that.
    throwIfError(error);
    if (!value) co_return std::nullopt;
    co_return std::string(value.get());
}

Task<void> KeyringStore::write(std::string key, std::string value) {
    auto attrs = attributes(key);
    std::string label = "TAVRIO QEL " + key;
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        secret_password_storev(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                               cb, data);
    });
    GError* error = nullptr;
    secret_password_store_finish(res.get(), &error);
    throwIfError(error);
}

Task<void> KeyringStore::remove(std::string key) {
    auto attrs = attributes(key);
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        secret_password_clearv(schema(), attrs.get(), nullptr, cb, data);
    });
    GError* error = nullptr;
    // The result is ignored because it is also false, without an error, when nothing matched the
    // key.
    secret_password_clear_finish(res.get(), &error);
    throwIfError(error);
}

}  // namespace qel
