#pragma once
// Text values by key in the desktop keyring (the freedesktop Secret Service,
// through libsecret), in the default collection. Errors the keyring reports
// (locked, service gone) arrive as GErrorException.

#include <optional>
#include <string>

#include "core/task.h"

namespace qel {

class KeyringStore {
public:
    KeyringStore() = delete;

    static Task<std::optional<std::string>> read(std::string key);
    static Task<void> write(std::string key, std::string value);
    // Removing a key that is not stored is no error.
    static Task<void> remove(std::string key);
};

}  // namespace qel
