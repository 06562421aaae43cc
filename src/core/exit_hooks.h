#pragma once
// Work that must be finished before the application quits, such as stopping
// the VPN engine's OpenVPN. The desktop layer, when asked to quit, runs
// ExitHooks::runAll() and quits only once it has completed.

#include <cstdint>
#include <functional>

#include "core/observable.h"
#include "core/task.h"

namespace qel {

class ExitHooks {
public:
    using Hook = std::function<Task<void>()>;

    ExitHooks() = delete;

    // The hook stays registered until the returned subscription is dropped.
    [[nodiscard]] static Subscription add(Hook hook);
    // Runs every registered hook to its end, one after another in the order
    // of registration. A hook that fails does not keep the others from running.
    static Task<void> runAll();
    static std::size_t count();
};

}  // namespace qel
