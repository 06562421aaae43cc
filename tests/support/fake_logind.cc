/*
 * Starts a private dbus-daemon, reads its address from the daemon's output and points
 * DBUS_SYSTEM_BUS_ADDRESS at it, so code that opens the system bus afterwards lands there. Two
 * connections then join: one takes logind's name, the other stays nameless. Both send
 * PrepareForSleep through the same helper and differ only in the sender the bus reports. The
 * destructor undoes this in reverse and restores the variable.
 */
#include "fake_logind.h"

#include <cstdlib>
#include <stdexcept>

namespace qel::test {

namespace {

// Takes ownership of the error, so it is freed while the exception carries a copy of its message.
void check(GError* error, const char* what) {
    if (!error) return;
    GErrorPtr owned(error);
    throw std::runtime_error(std::string(what) + ": " + owned->message);
}

}  // namespace

FakeLogind::FakeLogind() {
    GError* error = nullptr;
    daemon_ = adopt(g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--session", "--nofork",
                                     "--print-address=1", nullptr));
    check(error, "cannot start dbus-daemon");
    auto lines = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_.get())));
    GCharPtr line(g_data_input_stream_read_line(lines.get(), nullptr, nullptr, &error));
    check(error, "cannot read the bus address");
    if (!line) throw std::runtime_error("dbus-daemon gave no address");
    address_ = line.get();

    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) previousAddress_ = old;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);

    logind_ = connect();
    GPtr<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
        logind_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error));
    check(error, "cannot own org.freedesktop.login1");
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    // RequestName answers 1 when the caller became the name's primary owner; other answers would
    // let signals leave without logind's name.
    if (answer != 1) throw std::runtime_error("org.freedesktop.login1 is owned already");
    impostor_ = connect();
}

// Closes the connections while the daemon still runs, then kills and reaps it. The optional tells
// a variable that was unset from one set to an empty string.
FakeLogind::~FakeLogind() {
    for (auto* bus : {logind_.get(), impostor_.get()})
        if (bus) g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_subprocess_force_exit(daemon_.get());
    g_subprocess_wait(daemon_.get(), nullptr, nullptr);
    if (previousAddress_)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_->c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// The message-bus flag makes GIO say Hello and get a unique name, without which the daemon would
// refuse RequestName.
GObjectPtr<GDBusConnection> FakeLogind::connect() const {
    GError* error = nullptr;
    auto bus = adopt(
        g_dbus_connection_new_for_address_sync(address_.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error));
    check(error, "cannot connect to the private bus");
    return bus;
}

// A null destination makes it a broadcast. The flush returns once the signal is written out; the
// receiver still needs its main loop to run to see it.
void FakeLogind::emit(GDBusConnection* from, bool sleeping) {
    GError* error = nullptr;
    g_dbus_connection_emit_signal(from, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", gboolean(sleeping)), &error);
    check(error, "cannot send PrepareForSleep");
    g_dbus_connection_flush_sync(from, nullptr, &error);
    check(error, "cannot flush the bus connection");
}

void FakeLogind::prepareForSleep(bool sleeping) { emit(logind_.get(), sleeping); }

void FakeLogind::prepareForSleepFromImpostor(bool sleeping) { emit(impostor_.get(), sleeping); }

}  // namespace qel::test
