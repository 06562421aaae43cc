#pragma once
// Driving the GLib main loop from tests.

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/future.h"
#include "core/task.h"

namespace qel::test {

// Iterates the main loop until pred() holds; false when ms of real time ran out.
bool runUntil(const std::function<bool()>& pred, int ms = 10000);

// Runs the main loop for ms of real time.
void runFor(int ms);

// Starts the task and iterates the main loop until it ends (at most ms of real
// time, else std::runtime_error); gives its result or rethrows its exception.
template <typename T>
T runTask(Task<T> task, int ms = 30000) {
    auto result = share(std::move(task));
    if (!runUntil([&] { return result.done(); }, ms)) throw std::runtime_error("task did not finish in time");
    return result.get();
}

}  // namespace qel::test
