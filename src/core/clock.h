#pragma once
// The clock behind every timer and every "now" of the program. The real clock
// runs on GLib's main loop; tests install a VirtualClock and move time
// themselves, so that minute-long rules are tested without waiting.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace qel {

class Clock {
public:
    using TimerId = std::uint64_t;

    virtual ~Clock() = default;
    // Monotonic milliseconds, for intervals.
    virtual std::int64_t monotonicMs() = 0;
    // Milliseconds since the Unix epoch, for stamps that outlive the process.
    virtual std::int64_t wallMs() = 0;
    virtual TimerId addTimer(std::int64_t delayMs, std::function<void()> fn) = 0;
    virtual void cancelTimer(TimerId id) = 0;

    // The clock in use; the real one unless a test installed another.
    static Clock& current();
    static void install(Clock* clock);  // nullptr restores the real clock
};

// A one-shot timer on the current clock, cancelled when it goes out of scope.
class Timer {
public:
    Timer() = default;
    Timer(std::int64_t delayMs, std::function<void()> fn);
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { cancel(); }

    void cancel();
    bool active() const { return state_ && state_->armed; }

private:
    struct State {
        Clock* clock;
        Clock::TimerId id = 0;
        bool armed = true;
    };
    std::shared_ptr<State> state_;
};

// Time that moves only when the test says so. Timers fire in order of their
// due time (then of creation); between two firings the GLib main context is
// drained, so that work resumed by one timer can run before the next. A
// zero-delay timer also fires from the main loop on its own, like a yield.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(std::int64_t wallStartMs = 1'700'000'000'000);
    ~VirtualClock() override;

    std::int64_t monotonicMs() override { return now_; }
    std::int64_t wallMs() override { return wallStart_ + now_; }
    TimerId addTimer(std::int64_t delayMs, std::function<void()> fn) override;
    void cancelTimer(TimerId id) override;

    // Moves time forward by ms, firing every timer that falls due on the way.
    void advance(std::int64_t ms);
    // Runs pending main-loop work without moving time.
    static void drain();
    std::size_t pendingTimers() const { return timers_.size(); }

private:
    void fireDue();

    int idlePending_ = 0;
    std::int64_t now_ = 0;
    std::int64_t wallStart_;
    TimerId next_ = 1;
    // Ordered by (due time, id).
    std::map<std::pair<std::int64_t, TimerId>, std::function<void()>> timers_;
};

}  // namespace qel
