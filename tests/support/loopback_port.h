#pragma once
// Loopback ports for the tests of the social sign-in's listener: a free one,
// whether one can be opened now, one held open by someone else, and the
// setting that points the sign-in at another port.

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/gobject_ptr.h"

namespace qel::test {

// A port on 127.0.0.1 that nothing listens on at this moment.
std::uint16_t freeLoopbackPort();

// Whether a listener could open 127.0.0.1:port now.
bool canListenOn(std::uint16_t port);

// Listens on 127.0.0.1:port while it lives, as another program would.
class PortTaker {
public:
    explicit PortTaker(std::uint16_t port);

private:
    GObjectPtr<GSocketListener> listener_;
};

// QEL_SOCIAL_LOOPBACK_PORT set to port while it lives.
class SignInPortSetting {
public:
    explicit SignInPortSetting(std::uint16_t port);
    ~SignInPortSetting();
    SignInPortSetting(const SignInPortSetting&) = delete;
    SignInPortSetting& operator=(const SignInPortSetting&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace qel::test
