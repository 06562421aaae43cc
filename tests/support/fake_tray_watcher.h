#pragma once
// Plays a tray host's StatusNotifierWatcher (org.kde.StatusNotifierWatcher)
// on a bus connection: it owns the name, records the items that register,
// and reports whether a host is registered.

#include <gio/gio.h>

#include <string>
#include <vector>

namespace qel::test {

class FakeTrayWatcher {
public:
    // Owns the name on connection (waiting on the main loop up to 5 s;
    // throws std::runtime_error when it does not get it).
    FakeTrayWatcher(GDBusConnection* connection, bool hostRegistered);
    ~FakeTrayWatcher();
    FakeTrayWatcher(const FakeTrayWatcher&) = delete;
    FakeTrayWatcher& operator=(const FakeTrayWatcher&) = delete;

    // A host appears: the property turns true and the signal is sent.
    void hostArrives();
    // The bus names of the items that registered, in order.
    const std::vector<std::string>& registered() const { return registered_; }

private:
    GDBusConnection* connection_;
    guint object_ = 0;
    guint name_ = 0;
    bool hostRegistered_;
    std::vector<std::string> registered_;
};

}  // namespace qel::test
