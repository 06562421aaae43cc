#pragma once
// Awaitables on top of Task and Future: a pause, GIO's *_async/*_finish pairs,
// "this, with a time limit" and "the first of several results".

#include <gio/gio.h>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/errors.h"
#include "core/future.h"
#include "core/gobject_ptr.h"
#include "core/task.h"

namespace qel {

// co_await delay(ms): resumes after ms milliseconds of the current clock
// (0 yields once to the main loop). A destroyed frame cancels its timer.
struct DelayAwaiter {
    std::int64_t ms;
    Timer timer;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        timer = Timer(ms, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};
inline DelayAwaiter delay(std::int64_t ms) { return DelayAwaiter{ms, {}}; }

// co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) { x_async(..., cb, data); })
// starts a GIO operation and resumes with its GAsyncResult, to be passed to
// the matching *_finish. GIO always calls back (with G_IO_ERROR_CANCELLED when
// cancelled); a frame destroyed meanwhile is simply not resumed.
template <typename Start>
class GioCall {
    struct State {
        std::coroutine_handle<> waiter;
        GObjectPtr<GAsyncResult> result;
    };

public:
    explicit GioCall(Start start) : start_(std::move(start)), state_(std::make_shared<State>()) {}
    GioCall(GioCall&&) = default;
    ~GioCall() {
        if (state_) state_->waiter = {};
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        state_->waiter = h;
        auto* keep = new std::shared_ptr<State>(state_);
        start_(
            [](GObject*, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
                (*state)->result = GObjectPtr<GAsyncResult>::ref(res);
                auto waiter = std::exchange((*state)->waiter, {});
                if (waiter) waiter.resume();
            },
            keep);
    }
    GObjectPtr<GAsyncResult> await_resume() { return std::move(state_->result); }

private:
    Start start_;
    std::shared_ptr<State> state_;
};

template <typename Start>
GioCall<Start> gioCall(Start start) {
    return GioCall<Start>(std::move(start));
}

// A GCancellable owned by its holder.
class Cancellable {
public:
    Cancellable() : cancellable_(adopt(g_cancellable_new())) {}
    GCancellable* get() const { return cancellable_.get(); }
    void cancel() const { g_cancellable_cancel(cancellable_.get()); }
    bool cancelled() const { return g_cancellable_is_cancelled(cancellable_.get()); }

private:
    GObjectPtr<GCancellable> cancellable_;
};

// Runs fn from the main loop soon after the cancellable is cancelled (at
// once when it already is), as long as the hook lives. Never from inside the
// "cancelled" emission, where dropping the hook would wait for itself.
class CancelHook {
public:
    CancelHook(Cancellable cancellable, std::function<void()> fn)
        : cancellable_(std::move(cancellable)), state_(std::make_shared<State>()) {
        state_->fn = std::move(fn);
        id_ = g_cancellable_connect(cancellable_.get(), G_CALLBACK(+[](GCancellable*, gpointer data) {
                                        auto* weak = static_cast<std::weak_ptr<State>*>(data);
                                        if (auto state = weak->lock())
                                            state->later = Timer(0, [weak = *weak] {
                                                // fn may end the hook's owner, and the hook with it.
                                                if (auto alive = weak.lock()) alive->fn();
                                            });
                                    }),
                                    new std::weak_ptr<State>(state_),
                                    [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    }
    ~CancelHook() {
        if (id_) g_cancellable_disconnect(cancellable_.get(), id_);
    }
    CancelHook(const CancelHook&) = delete;
    CancelHook& operator=(const CancelHook&) = delete;

private:
    struct State {
        std::function<void()> fn;
        Timer later;
    };
    Cancellable cancellable_;
    std::shared_ptr<State> state_;
    gulong id_ = 0;
};

// Waits for a task for at most ms milliseconds. When the limit runs out first,
// the optional cancellable is cancelled and TimeoutError is thrown; the task
// itself keeps running to its end in the background and its result is
// dropped, so it must own everything it uses.
template <typename T>
Task<T> withTimeout(std::int64_t ms, Task<T> task, std::optional<Cancellable> cancel = std::nullopt) {
    Future<T> result;
    Timer limit(ms, [result, cancel]() mutable {
        if (result.done()) return;
        result.reject(std::make_exception_ptr(TimeoutError()));
        if (cancel) cancel->cancel();
    });
    spawn(detail::settle(std::move(task), result));
    co_return co_await result;
}

namespace detail {
template <typename T>
struct Race {
    Future<std::optional<T>> winner;
    std::size_t left = 0;
};

template <typename T, typename Accept>
Task<void> runner(Task<T> task, std::shared_ptr<Race<T>> race, Accept accept) {
    std::optional<T> value;
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        swallowed("qel-core", "A racing task");
    }
    --race->left;
    if (value && accept(*value))
        race->winner.resolve(std::move(value));
    else if (race->left == 0)
        race->winner.resolve(std::nullopt);
}
}  // namespace detail

// Runs all tasks at once and completes with the first result that accept()
// takes; a task that throws counts as no answer. Completes with nothing when
// every task ended without an accepted result. The losers keep running to
// their end in the background, so they must own everything they use.
template <typename T, typename Accept>
Task<std::optional<T>> firstOf(std::vector<Task<T>> tasks, Accept accept) {
    auto race = std::make_shared<detail::Race<T>>();
    race->left = tasks.size();
    if (tasks.empty()) co_return std::nullopt;
    for (auto& t : tasks) spawn(detail::runner(std::move(t), race, accept));
    co_return co_await race->winner;
}

}  // namespace qel
