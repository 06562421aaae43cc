/*
 * Runs one-shot timers either on GLib's main loop or on a time that moves only on request. Timer
 * takes whichever clock is current when it is created and keeps a pointer to it, so a later
 * install() does not redirect its cancellation. Both clocks forget a timer before running its
 * callback, which may therefore add or cancel timers, its own included.
 */
#include "core/clock.h"

#include <glib.h>

#include <memory>

namespace qel {

namespace {

class RealClock : public Clock {
public:
    // GLib counts in microseconds: 1,234,567 becomes 1234 ms.
    std::int64_t monotonicMs() override { return g_get_monotonic_time() / 1000; }
    std::int64_t wallMs() override { return g_get_real_time() / 1000; }

    TimerId addTimer(std::int64_t delayMs, std::function<void()> fn) override {
        TimerId id = next_++;
        struct Fire {
            RealClock* clock;
            TimerId id;
            std::function<void()> fn;
        };
        auto* fire = new Fire{this, id, std::move(fn)};
        guint source = g_timeout_add_full(
            G_PRIORITY_DEFAULT, guint(delayMs < 0 ? 0 : delayMs),
            [](gpointer data) -> gboolean {
                auto* f = static_cast<Fire*>(data);
                // Erased before the callback runs, so a cancelTimer() from inside it finds nothing
                // and does not remove the source being dispatched.
                f->clock->sources_.erase(f->id);
                auto fn = std::move(f->fn);
                fn();
                return G_SOURCE_REMOVE;
            },
            fire, [](gpointer data) { delete static_cast<Fire*>(data); });
        sources_[id] = source;
        return id;
    }

    void cancelTimer(TimerId id) override {
        auto it = sources_.find(id);
        if (it == sources_.end()) return;
        guint source = it->second;
        sources_.erase(it);
        // Removing the source also runs its destroy notify, which deletes the Fire and the
        // callback in it.
        g_source_remove(source);
    }

private:
    TimerId next_ = 1;
    std::map<TimerId, guint> sources_;
};

RealClock& realClock() {
    static RealClock clock;
    return clock;
}

Clock* installed = nullptr;

}  // namespace

Clock& Clock::current() { return installed ? *installed : realClock(); }

void Clock::install(Clock* clock) { installed = clock; }

Timer::Timer(std::int64_t delayMs, std::function<void()> fn)
    : state_(std::make_shared<State>(State{&Clock::current()})) {
    state_->id = state_->clock->addTimer(delayMs, [state = state_, fn = std::move(fn)]() mutable {
        // Disarmed first: the callback may destroy or reassign its own Timer, and cancel() then
        // leaves the clock alone. The captured state stays valid even if that Timer is gone.
        state->armed = false;
        auto run = std::move(fn);
        run();
    });
}

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        // The timer being replaced has to be stopped here, as dropping its state alone would leave
        // its callback queued in the clock.
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void Timer::cancel() {
    if (state_ && state_->armed) state_->clock->cancelTimer(state_->id);
    state_.reset();
}

VirtualClock::VirtualClock(std::int64_t wallStartMs) : wallStart_(wallStartMs) { install(this); }

VirtualClock::~VirtualClock() {
    if (&Clock::current() == this) install(nullptr);
    // Idle callbacks still queued point at this clock.
    while (idlePending_ > 0 && g_idle_remove_by_data(this)) --idlePending_;
}

Clock::TimerId VirtualClock::addTimer(std::int64_t delayMs, std::function<void()> fn) {
    TimerId id = next_++;
    timers_.emplace(std::make_pair(now_ + (delayMs < 0 ? 0 : delayMs), id), std::move(fn));
    // A zero delay means "yield once": it fires from the main loop without
    // waiting for the test to move time.
    if (delayMs <= 0) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                static_cast<VirtualClock*>(data)->fireDue();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        ++idlePending_;
    }
    return id;
}

void VirtualClock::fireDue() {
    --idlePending_;
    // Starts from the front each round instead of keeping an iterator, since a callback may add or
    // cancel timers.
    while (!timers_.empty() && timers_.begin()->first.first <= now_) {
        auto it = timers_.begin();
        auto fn = std::move(it->second);
        timers_.erase(it);
        fn();
    }
}

void VirtualClock::cancelTimer(TimerId id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->first.second == id) {
            timers_.erase(it);
            return;
        }
    }
}

void VirtualClock::drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void VirtualClock::advance(std::int64_t ms) {
    const std::int64_t end = now_ + ms;
    drain();
    // With timers due at 100 and 300, advance(250) fires the first with now_ at 100 and ends at
    // 250, leaving the second pending. If the first callback starts another 100 ms timer, that one
    // is due at 200 and fires in the same call.
    while (!timers_.empty() && timers_.begin()->first.first <= end) {
        auto it = timers_.begin();
        now_ = it->first.first;
        auto fn = std::move(it->second);
        timers_.erase(it);
        fn();
        drain();
    }
    now_ = end;
    drain();
}

}  // namespace qel
