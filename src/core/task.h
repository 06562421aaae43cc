#pragma once
// Task<T>: a lazily started coroutine whose result (or exception) reaches the
// coroutine that co_awaits it. Everything runs on the one GLib main loop; a
// task resumes from whatever callback completed the thing it waited for.
//
// A task that must outlive its caller (fire and forget) is handed to spawn().
// Such a task must own what it uses: take parameters by value, and bind every
// co_await to the owner of any object that may be gone by then
// (LifetimeToken::bind in core/lifetime.h).
//
// GCC 12 and coroutines: the rules every coroutine of the program keeps
// (elsewhere a comment says "see GCC 12 in core/task.h" where it keeps one;
// tests/build/coroutine_rules.py checks them).
//  - No braced initialiser inside a co_await expression: an aggregate
//    temporary with a destructor is freed twice or wrongly (ASan: double-free,
//    bad-free), and a braced list of strings for a std::vector parameter does
//    not compile. Build it as a named local first:
//    `const Request request{url, body}; co_await send(request);`.
//  - No lambda that captures by value inside a co_await expression: its
//    captures are destroyed twice. Capture by reference (or `this`), or name
//    the lambda first.
//  - No co_await inside an if condition: `if (co_await f())` stops with
//    SIGILL under ASan or UBSan and takes the wrong branch without them. Keep
//    the result in a variable (or an init-statement) and test that.
//  Temporaries that are no braced initialiser (`co_await f(g(), std::string(s))`)
//  are fine, and so are co_await in while conditions and in ?:.
//  - No tail call for symmetric transfer at -O0 or under ASan: a task that
//    ends at once hands control back inline (TaskPromiseBase::startingInline).

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace qel {

template <typename T = void>
class Task;

namespace detail {

struct TaskPromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    // Set while the awaiting coroutine is inside await_suspend: a task that
    // ends before returning from its first resume() hands control back there
    // instead of resuming its caller on top of the stack. Loops of tasks that
    // complete at once so run in constant stack, whatever the optimiser does
    // with symmetric transfer.
    bool startingInline = false;
    bool endedInline = false;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
            auto& p = self.promise();
            if (p.startingInline) {
                p.endedInline = true;
                return std::noop_coroutine();
            }
            return p.continuation ? p.continuation : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct TaskPromise : TaskPromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <typename U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;
    using ValueType = T;

    Task() = default;
    explicit Task(Handle h) : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool valid() const { return bool(handle_); }

    auto operator co_await() && noexcept {
        struct Awaiter {
            Handle h;
            bool await_ready() noexcept { return !h || h.done(); }
            bool await_suspend(std::coroutine_handle<> caller) {
                auto& p = h.promise();
                p.continuation = caller;
                p.startingInline = true;
                h.resume();
                p.startingInline = false;
                return !p.endedInline;  // false: the caller goes on at once
            }
            T await_resume() { return h.promise().take(); }
        };
        return Awaiter{handle_};
    }

private:
    // A frame is only destroyed by its owner: either never started, finished,
    // or the owning parent frame is itself being destroyed.
    void reset() {
        if (handle_) handle_.destroy();
        handle_ = {};
    }
    Handle handle_;
};

namespace detail {
template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>{std::coroutine_handle<TaskPromise<T>>::from_promise(*this)};
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>{std::coroutine_handle<TaskPromise<void>>::from_promise(*this)};
}

// The frame of a spawned task: starts at once and frees itself at the end.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept;
    };
};
Detached runDetached(Task<void> task);
}  // namespace detail

// Starts a task now and lets it run to its end on its own. An exception that
// escapes it is reported on standard error and otherwise swallowed.
inline void spawn(Task<void> task) { detail::runDetached(std::move(task)); }

}  // namespace qel
