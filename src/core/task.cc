#include "core/task.h"

#include <stdexcept>
#include <string>

#include "core/diagnostics.h"
#include "core/lifetime.h"

namespace qel::detail {

void Detached::promise_type::unhandled_exception() noexcept {
    try {
        throw;
    } catch (const OwnerGone&) {
        // The task's owner ended while it waited: nothing is left to do.
    } catch (const std::exception& e) {
        printProblem(std::string("Background task failed: ") + e.what());
    } catch (...) {
        // Not OwnerGone, which ended the task above.
        printProblem("Background task failed");
    }
}

Detached runDetached(Task<void> task) { co_await std::move(task); }

}  // namespace qel::detail
