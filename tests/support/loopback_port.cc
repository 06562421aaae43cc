#include "loopback_port.h"

#include <gio/gio.h>

#include <cstdlib>
#include <stdexcept>

#include "core/settings.h"

namespace qel::test {

namespace {

// A listener on 127.0.0.1:port (0: any free port); none when it cannot open.
GObjectPtr<GSocketListener> listenOn(std::uint16_t port, std::uint16_t* effective = nullptr) {
    auto listener = adopt(g_socket_listener_new());
    auto address = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto socketAddress = adopt(g_inet_socket_address_new(address.get(), port));
    GSocketAddress* bound = nullptr;
    if (!g_socket_listener_add_address(listener.get(), socketAddress.get(), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                       nullptr, &bound, nullptr))
        return {};
    if (effective) *effective = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    return listener;
}

}  // namespace

// Port 0 lets the kernel choose. The listener is closed before the return, so the number is free
// but not reserved: open it soon.
std::uint16_t freeLoopbackPort() {
    std::uint16_t port = 0;
    auto listener = listenOn(0, &port);
    if (!listener) throw std::runtime_error("no free loopback port");
    g_socket_listener_close(listener.get());
    return port;
}

bool canListenOn(std::uint16_t port) {
    auto listener = listenOn(port);
    if (!listener) return false;
    g_socket_listener_close(listener.get());
    return true;
}

PortTaker::PortTaker(std::uint16_t port) : listener_(listenOn(port)) {
    if (!listener_) throw std::runtime_error("port " + std::to_string(port) + " is already taken");
}

// An unset variable leaves old_ empty, which differs from one set to "", so the destructor can
// restore either state. The reload must follow the change.
SignInPortSetting::SignInPortSetting(std::uint16_t port) {
    if (const char* old = std::getenv("QEL_SOCIAL_LOOPBACK_PORT")) old_ = old;
    g_setenv("QEL_SOCIAL_LOOPBACK_PORT", std::to_string(port).c_str(), TRUE);
    Settings::reload();
}

SignInPortSetting::~SignInPortSetting() {
    if (old_)
        g_setenv("QEL_SOCIAL_LOOPBACK_PORT", old_->c_str(), TRUE);
    else
        g_unsetenv("QEL_SOCIAL_LOOPBACK_PORT");
    Settings::reload();
}

}  // namespace qel::test
