#pragma once
// A timer that fires every period on the current clock until it is cancelled
// or goes out of scope. The first firing comes one period after the start.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/clock.h"

namespace qel {

class PeriodicTimer {
public:
    PeriodicTimer() = default;
    PeriodicTimer(std::int64_t periodMs, std::function<void()> fn)
        : state_(std::make_unique<State>(State{periodMs, std::move(fn), {}})) {
        arm(state_.get());
    }
    PeriodicTimer(PeriodicTimer&&) noexcept = default;
    PeriodicTimer& operator=(PeriodicTimer&&) noexcept = default;

    void cancel() { state_.reset(); }
    bool active() const { return state_ != nullptr; }

private:
    struct State {
        std::int64_t periodMs;
        std::function<void()> fn;
        Timer timer;
    };

    // The next firing is armed before fn runs, so that fn may cancel or
    // destroy the timer; nothing of the state is touched after fn.
    static void arm(State* s) {
        s->timer = Timer(s->periodMs, [s] {
            arm(s);
            auto fn = s->fn;
            fn();
        });
    }

    std::unique_ptr<State> state_;
};

}  // namespace qel
