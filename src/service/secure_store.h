#pragma once
// The few values that survive a restart (the sign-in token, the user's own
// public IP): in the desktop keyring, or in a private file when no keyring
// answers on the session bus. Which one is decided once per run.

#include <optional>
#include <string>

#include "core/task.h"

namespace qel {

class SecureStore {
public:
    // The one shared instance.
    static SecureStore& instance();

    Task<std::optional<std::string>> read(std::string key);
    Task<void> write(std::string key, std::string value);
    // "delete" is a C++ keyword.
    Task<void> remove(std::string key);

    // Whether this run uses the keyring: the first call runs the probe
    // ("dbus-send" pinging the Secret Service, at most 7 seconds); every
    // caller until then waits for that same probe, later callers get the
    // result at once.
    static Task<bool> useKeyring();

    // Tests only: forget the decision, so that the next operation probes
    // again (as after a restart of the program).
    static void forgetModeForTests();
};

}  // namespace qel
