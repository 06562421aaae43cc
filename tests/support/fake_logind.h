#pragma once
// logind as the sleep watch meets it, on a private bus: a dbus-daemon of its
// own that DBUS_SYSTEM_BUS_ADDRESS points to while the fake lives, and a
// connection that owns "org.freedesktop.login1" and sends PrepareForSleep
// from it, as logind does around a suspend.
//
//   test::FakeLogind logind;          // before the watch starts
//   auto woke = SleepWatch::onWake(...);
//   logind.prepareForSleep(false);    // the machine is back

#include <gio/gio.h>

#include <optional>
#include <string>

#include "core/gobject_ptr.h"

namespace qel::test {

class FakeLogind {
public:
    FakeLogind();
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    // Sends PrepareForSleep(sleeping) from logind's name.
    void prepareForSleep(bool sleeping);
    // The same signal, broadcast from another connection of the bus that
    // does not own logind's name.
    void prepareForSleepFromImpostor(bool sleeping);
    const std::string& address() const { return address_; }

private:
    static void emit(GDBusConnection* from, bool sleeping);
    GObjectPtr<GDBusConnection> connect() const;

    GObjectPtr<GSubprocess> daemon_;
    std::string address_;
    std::optional<std::string> previousAddress_;
    GObjectPtr<GDBusConnection> logind_;
    GObjectPtr<GDBusConnection> impostor_;
};

}  // namespace qel::test
