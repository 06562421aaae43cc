#include "core/task.h"

#include <cstdio>
#include <stdexcept>

namespace qel::detail {

void Detached::promise_type::unhandled_exception() noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Background task failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Background task failed\n");
    }
}

Detached runDetached(Task<void> task) { co_await std::move(task); }

}  // namespace qel::detail
