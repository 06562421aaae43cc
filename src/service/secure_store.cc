#include "service/secure_store.h"

#include "core/diagnostics.h"
#include "core/future.h"
#include "core/process.h"
#include "platform/keyring_store.h"
#include "service/secure_file.h"

namespace qel {

namespace {

std::optional<Future<bool>>& decision() {
    static std::optional<Future<bool>> mode;
    return mode;
}

// Pings the Secret Service on the session bus, allowing the bus 5 seconds.
std::vector<std::string> pingCommand() {
    return {"dbus-send",
            "--session",
            "--print-reply",
            "--reply-timeout=5000",
            "--dest=org.freedesktop.secrets",
            "/org/freedesktop/secrets",
            "org.freedesktop.DBus.Peer.Ping"};
}

// The keyring answers when the ping ends within 7 seconds with status 0;
// any failure means file mode.
Task<bool> probe() {
    try {
        const ProcessOptions options{.captureOutput = true, .timeoutMs = 7000};
        auto result = co_await runProcess(pingCommand(), options);
        co_return result.exitStatus == 0;
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Asking for the keyring");
        co_return false;
    }
}

}  // namespace

SecureStore& SecureStore::instance() {
    static SecureStore store;
    return store;
}

Task<bool> SecureStore::useKeyring() {
    if (!decision()) decision() = share(probe());
    Future<bool> mode = *decision();
    co_return co_await mode;
}

void SecureStore::forgetModeForTests() { decision().reset(); }

Task<std::optional<std::string>> SecureStore::read(std::string key) {
    // No co_await inside an if condition (see GCC 12 in core/task.h).
    bool keyring = co_await useKeyring();
    if (keyring) co_return co_await KeyringStore::read(std::move(key));
    co_return co_await SecureFile::read(std::move(key));
}

Task<void> SecureStore::write(std::string key, std::string value) {
    bool keyring = co_await useKeyring();
    if (keyring)
        co_await KeyringStore::write(std::move(key), std::move(value));
    else
        co_await SecureFile::write(std::move(key), std::move(value));
}

Task<void> SecureStore::remove(std::string key) {
    bool keyring = co_await useKeyring();
    if (keyring)
        co_await KeyringStore::remove(std::move(key));
    else
        co_await SecureFile::remove(std::move(key));
}

}  // namespace qel
