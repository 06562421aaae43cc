/*
 * Paints an arc whose angle and length come from the clock alone, so late frames do not slow it
 * down. Mapping starts a chain of timers that redraw it, and unmapping cancels the chain.
 */
#include "ui/neon_spinner.h"

#include <cmath>

namespace qel {

NeonSpinner::NeonSpinner(int size, double stroke, Color color)
    : Glib::ObjectBase("QelNeonSpinner"), Painted(size, size), size_(size), stroke_(stroke), color_(color) {
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
}

void NeonSpinner::setColor(Color color) {
    color_ = color;
    queue_draw();
}

void NeonSpinner::on_map() {
    Painted::on_map();
    frame();
}

void NeonSpinner::frame() {
    queue_draw();
    // Each frame arms the next, roughly 60 a second.
    frame_ = Timer(16, [this] { frame(); });
}

void NeonSpinner::on_unmap() {
    frame_.cancel();
    Painted::on_unmap();
}

void NeonSpinner::paint(cairo_t* cr, double width, double height) {
    // One turn every 1.2 s; the arc grows and shrinks between 40 and 270
    // degrees over 1.6 s.
    const double seconds = double(Clock::current().monotonicMs()) / 1000.0;
    const double turn = std::fmod(seconds / 1.2, 1.0) * 2 * M_PI;
    const double breathe = 0.5 - 0.5 * std::cos(std::fmod(seconds / 1.6, 1.0) * 2 * M_PI);
    // At 0.8 s breathe reaches 1, which gives 40 + 230 = 270 degrees.
    const double sweep = (40 + 230 * breathe) * M_PI / 180;
    // Half the stroke lies outside the path: size 24 with stroke 2.5 needs radius 10.75.
    const double r = (size_ - stroke_) / 2;
    const double cx = width / 2, cy = height / 2;
    cairo_set_line_width(cr, stroke_);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    color_.withOpacity(0.15).setSource(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_stroke(cr);
    color_.setSource(cr);
    // Cairo's angle 0 points right; the quarter turn back starts the arc at the top.
    cairo_arc(cr, cx, cy, r, turn - M_PI / 2, turn - M_PI / 2 + sweep);
    cairo_stroke(cr);
}

}  // namespace qel
