#include "start_settings.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "ui/assets.h"

namespace qel {

namespace {

constexpr const char* kVariable = "XDG_CONFIG_DIRS";

// The value before offer(); nullopt when it was not set.
std::optional<std::string>& saved() {
    static std::optional<std::string> value;
    return value;
}

bool& offered() {
    static bool value = false;
    return value;
}

}  // namespace

void StartSettings::offer() {
    if (offered()) return;
    offered() = true;
    const char* before = std::getenv(kVariable);
    if (before) saved() = before;
    // Unset or empty means /etc/xdg; that stays after the program's own.
    const std::string rest = before && *before ? before : "/etc/xdg";
    setenv(kVariable, (assetsDir() + "/gtk:" + rest).c_str(), 1);
}

void StartSettings::withdraw() {
    if (!offered()) return;
    offered() = false;
    if (saved())
        setenv(kVariable, saved()->c_str(), 1);
    else
        unsetenv(kVariable);
}

}  // namespace qel
