#pragma once
// A session bus of the test's own (a dbus-daemon child) that this process
// uses from now on (DBUS_SESSION_BUS_ADDRESS), so that tests running in
// parallel never meet on a well-known name. Create it before anything in the
// process touches the session bus.

#include <gio/gio.h>

#include <string>

#include "core/gobject_ptr.h"

namespace qel::test {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    // A further connection to the bus, for playing another program on it.
    GObjectPtr<GDBusConnection> connect() const;

private:
    std::string address_;
    GObjectPtr<GSubprocess> daemon_;
};

}  // namespace qel::test
