/*
 * Starts a dbus-daemon child, reads the address it prints and makes that the session bus of this
 * process through the environment. connect() opens separate connections to the same address.
 */
#include "support/private_bus.h"

#include <stdexcept>

namespace qel::test {

PrivateBus::PrivateBus() {
    // --nofork keeps the daemon our direct child, so the destructor's forced exit reaches it. The
    // address goes to descriptor 1, the pipe read below.
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    GError* error = nullptr;
    daemon_ = adopt(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error));
    GErrorPtr drop(error);
    if (!daemon_) throw std::runtime_error(std::string("cannot start dbus-daemon: ") + error->message);
    auto out = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_.get())));
    // Blocks until the daemon has printed its address; null means that the output ended first.
    GCharPtr line(g_data_input_stream_read_line(out.get(), nullptr, nullptr, nullptr));
    if (!line) throw std::runtime_error("dbus-daemon gave no address");
    address_ = line.get();
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
}

PrivateBus::~PrivateBus() {
    if (daemon_) g_subprocess_force_exit(daemon_.get());
}

GObjectPtr<GDBusConnection> PrivateBus::connect() const {
    // Not the shared connection of g_bus_get(): each call registers with the bus under its own
    // unique name. A failure gives null.
    return adopt(
        g_dbus_connection_new_for_address_sync(address_.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr));
}

}  // namespace qel::test
