#include "core/clock.h"

#include <glib.h>

#include <memory>

namespace qel {

namespace {

class RealClock : public Clock {
public:
    std::int64_t monotonicMs() override { return g_get_monotonic_time() / 1000; }
    std::int64_t wallMs() override { return g_get_real_time() / 1000; }

    TimerId addTimer(std::int64_t delayMs, std::function<void()> fn) override {
        TimerId id = _next++;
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
                f->clock->_sources.erase(f->id);
                auto fn = std::move(f->fn);
                fn();
                return G_SOURCE_REMOVE;
            },
            fire, [](gpointer data) { delete static_cast<Fire*>(data); });
        _sources[id] = source;
        return id;
    }

    void cancelTimer(TimerId id) override {
        auto it = _sources.find(id);
        if (it == _sources.end()) return;
        guint source = it->second;
        _sources.erase(it);
        g_source_remove(source);
    }

private:
    TimerId _next = 1;
    std::map<TimerId, guint> _sources;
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
    : _state(std::make_shared<State>(State{&Clock::current()})) {
    _state->id = _state->clock->addTimer(delayMs, [state = _state, fn = std::move(fn)]() mutable {
        state->armed = false;
        auto run = std::move(fn);
        run();
    });
}

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        cancel();
        _state = std::move(other._state);
    }
    return *this;
}

void Timer::cancel() {
    if (_state && _state->armed) _state->clock->cancelTimer(_state->id);
    _state.reset();
}

VirtualClock::VirtualClock(std::int64_t wallStartMs) : _wallStart(wallStartMs) { install(this); }

VirtualClock::~VirtualClock() {
    if (&Clock::current() == this) install(nullptr);
    // Idle callbacks still queued point at this clock.
    while (_idlePending > 0 && g_idle_remove_by_data(this)) --_idlePending;
}

Clock::TimerId VirtualClock::addTimer(std::int64_t delayMs, std::function<void()> fn) {
    TimerId id = _next++;
    _timers.emplace(std::make_pair(_now + (delayMs < 0 ? 0 : delayMs), id), std::move(fn));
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
        ++_idlePending;
    }
    return id;
}

void VirtualClock::fireDue() {
    --_idlePending;
    while (!_timers.empty() && _timers.begin()->first.first <= _now) {
        auto it = _timers.begin();
        auto fn = std::move(it->second);
        _timers.erase(it);
        fn();
    }
}

void VirtualClock::cancelTimer(TimerId id) {
    for (auto it = _timers.begin(); it != _timers.end(); ++it) {
        if (it->first.second == id) {
            _timers.erase(it);
            return;
        }
    }
}

void VirtualClock::drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void VirtualClock::advance(std::int64_t ms) {
    const std::int64_t end = _now + ms;
    drain();
    while (!_timers.empty() && _timers.begin()->first.first <= end) {
        auto it = _timers.begin();
        _now = it->first.first;
        auto fn = std::move(it->second);
        _timers.erase(it);
        fn();
        drain();
    }
    _now = end;
    drain();
}

}  // namespace qel
