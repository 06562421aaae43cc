#pragma once
// Future<T>: a shared pending result. It completes once, with a value or an
// exception; any number of coroutines may co_await it before or after that.
// Copies share one state. Waiters resume synchronously, in the order in which
// they started waiting, from the call that completes the future.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/task.h"

namespace qel {

template <typename T>
class Future {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
        std::vector<std::function<void()>> callbacks;
    };

public:
    Future() : state_(std::make_shared<State>()) {}

    bool done() const { return state_->done; }
    bool failed() const { return state_->done && state_->error; }

    // Completes the future; later completions are ignored.
    template <typename... U>
    void resolve(U&&... v) {
        if (state_->done) return;
        state_->value.emplace(std::forward<U>(v)...);
        finish();
    }
    void reject(std::exception_ptr e) {
        if (state_->done) return;
        state_->error = std::move(e);
        finish();
    }

    // Calls fn once the future completes (at once when it already has).
    void then(std::function<void()> fn) {
        if (state_->done) {
            fn();
            return;
        }
        state_->callbacks.push_back(std::move(fn));
    }

    // The result of a completed future: the value, or the exception rethrown.
    T get() const {
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return *state_->value;
    }

    auto operator co_await() const noexcept {
        struct Awaiter {
            std::shared_ptr<State> s;
            std::coroutine_handle<> self;
            bool await_ready() const noexcept { return s->done; }
            void await_suspend(std::coroutine_handle<> h) {
                self = h;
                s->waiters.push_back(h);
            }
            T await_resume() const {
                if (s->error) std::rethrow_exception(s->error);
                if constexpr (!std::is_void_v<T>) return *s->value;
            }
        };
        return Awaiter{state_, {}};
    }

private:
    void finish() {
        auto keep = state_;  // a waiter may drop the last other copy
        keep->done = true;
        auto waiters = std::move(keep->waiters);
        auto callbacks = std::move(keep->callbacks);
        for (auto& fn : callbacks) fn();
        for (auto h : waiters) h.resume();
    }

    std::shared_ptr<State> state_;
};

namespace detail {
template <typename T>
Task<void> settle(Task<T> task, Future<T> future) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            future.resolve();
        } else {
            future.resolve(co_await std::move(task));
        }
    } catch (...) {
        future.reject(std::current_exception());
    }
}
}  // namespace detail

// Starts a task now and shares its result with every waiter.
template <typename T>
Future<T> share(Task<T> task) {
    Future<T> future;
    spawn(detail::settle(std::move(task), future));
    return future;
}

}  // namespace qel
