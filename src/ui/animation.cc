/*
 * Computes progress from the clock whenever asked, so late frames do not stretch the duration.
 * start() arms a timer, and tick() redraws and arms the next until the value reaches 1.
 */
#include "ui/animation.h"

#include <gtkmm/settings.h>

#include <algorithm>

#include "ui/paint.h"

namespace qel {

Animation::Animation(Gtk::Widget& host, std::int64_t durationMs)
    : host_(host), duration_(std::max<std::int64_t>(1, durationMs)) {}

Animation::~Animation() = default;

void Animation::start(bool always) {
    started_ = true;
    start_ = Clock::current().monotonicMs();
    finished_ = false;
    auto settings = Gtk::Settings::get_default();
    // Moving the start back one duration makes value() 1 at once; onDone still waits for the first
    // tick.
    if (!always && settings && !settings->property_gtk_enable_animations().get_value()) start_ -= duration_;
    frame_ = Timer(kFrameMs, [this] { tick(); });
    host_.queue_draw();
}

double Animation::value() const {
    if (!started_) return 1;
    const double t = double(Clock::current().monotonicMs() - start_) / double(duration_);
    return std::clamp(t, 0.0, 1.0);
}

bool Animation::running() const { return !finished_; }

void Animation::tick() {
    host_.queue_draw();
    if (onFrame) onFrame();
    if (finished_) return;
    if (value() < 1) {
        frame_ = Timer(kFrameMs, [this] { tick(); });
        return;
    }
    finished_ = true;
    if (onDone) {
        // Calls a copy, so the handler may replace onDone or destroy this animation while it runs.
        auto done = onDone;
        done();
    }
}

double partOf(double progress, double begin, double end) {
    // partOf(0.5, 0.25, 0.75) gives easeOut(0.5). With begin == end one of the two returns
    // applies, so nothing divides by zero.
    if (progress <= begin) return 0;
    if (progress >= end) return 1;
    return easeOut((progress - begin) / (end - begin));
}

}  // namespace qel
