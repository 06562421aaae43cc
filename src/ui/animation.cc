#include "ui/animation.h"

#include <gtkmm/settings.h>

#include <algorithm>

#include "ui/paint.h"

namespace qel {

Animation::Animation(Gtk::Widget& host, std::int64_t durationMs)
    : _host(host), _duration(std::max<std::int64_t>(1, durationMs)) {}

Animation::~Animation() = default;

void Animation::start(bool always) {
    _started = true;
    _start = Clock::current().monotonicMs();
    _finished = false;
    auto settings = Gtk::Settings::get_default();
    if (!always && settings && !settings->property_gtk_enable_animations().get_value()) _start -= _duration;
    _frame = Timer(kFrameMs, [this] { tick(); });
    _host.queue_draw();
}

double Animation::value() const {
    if (!_started) return 1;
    const double t = double(Clock::current().monotonicMs() - _start) / double(_duration);
    return std::clamp(t, 0.0, 1.0);
}

bool Animation::running() const { return !_finished; }

void Animation::tick() {
    _host.queue_draw();
    if (onFrame) onFrame();
    if (_finished) return;
    if (value() < 1) {
        _frame = Timer(kFrameMs, [this] { tick(); });
        return;
    }
    _finished = true;
    if (onDone) {
        auto done = onDone;
        done();
    }
}

double partOf(double progress, double begin, double end) {
    if (progress <= begin) return 0;
    if (progress >= end) return 1;
    return easeOut((progress - begin) / (end - begin));
}

}  // namespace qel
