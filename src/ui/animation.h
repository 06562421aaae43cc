#pragma once
// A value that runs from 0 to 1 over a duration, on the program's clock (so
// that tests move it with a VirtualClock), redrawing its widget about 60
// times a second while it runs. The frames come from timers of that clock,
// not from GTK's frame clock, so that virtual time also decides when
// frames happen.

#include <gtkmm/widget.h>

#include <cstdint>
#include <functional>

#include "core/clock.h"

namespace qel {

class Animation {
public:
    // host: the widget to redraw; it must outlive the animation.
    Animation(Gtk::Widget& host, std::int64_t durationMs);
    ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    // Starts from 0. When the desktop turns animations off (the
    // gtk-enable-animations setting) and `always` is false, jumps to the end.
    void start(bool always = false);
    // Progress, 0 to 1 (linear in time); 1 when never started.
    double value() const;
    bool running() const;
    std::int64_t durationMs() const { return duration_; }

    // The interval of frames.
    static constexpr std::int64_t kFrameMs = 16;

    // Called on every frame while running, and once more at the end.
    std::function<void()> onFrame;
    // Called once when the value reaches 1.
    std::function<void()> onDone;

private:
    void tick();

    Gtk::Widget& host_;
    std::int64_t duration_;
    std::int64_t start_ = 0;
    bool started_ = false;
    bool finished_ = true;
    Timer frame_;
};

// The part of an animation's progress that falls into [begin, end] (fractions
// of its duration), mapped to 0..1 through the ease-out curve: 0 before
// begin, 1 after end.
double partOf(double progress, double begin, double end);

}  // namespace qel
