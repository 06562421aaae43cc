#pragma once
// The payment confirmation, shown over the whole window when an order is
// paid: a ring closes around a tick with a burst of dots, the thanks fade
// in, and "View my order" closes it.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>
#include <vector>

#include "core/task.h"
#include "ui/animation.h"
#include "ui/painted.h"

namespace qel {

class NeonButton;
class FadeSlide;

// Shows the confirmation as a modal layer over the window (black at 85 %,
// not closed by clicks outside) and completes when it is closed: true when
// "View my order" closed it, false when it was closed from outside (a sign-out
// sweeping every modal away), which asks for nothing.
Task<bool> showPaymentReceived(const Gtk::Widget& context, std::string number, std::string total);

// The picture of the confirmation for one moment of the animation.
class TickPainter {
public:
    struct Point {
        double x, y;
    };
    struct Dot {
        Point centre;
        double radius;
        double opacity;
    };
    // What is drawn on a square of side w.
    struct Scene {
        Point centre;
        double radius = 0;        // of the ring: 0.36 w
        double ringSweep = 0;     // radians, clockwise from the top
        std::vector<Dot> dots;    // only while 0 < burst < 1
        std::vector<Point> tick;  // the tick's path from p1; empty while tick is 0
    };

    TickPainter(double ring, double tick, double burst) : ring(ring), tick(tick), burst(burst) {}

    Scene scene(double w) const;
    void paint(cairo_t* cr, double w) const;
    // Whether a painter for other values must paint again.
    bool shouldRepaint(const TickPainter& old) const {
        return old.ring != ring || old.tick != tick || old.burst != burst;
    }

    double ring, tick, burst;
};

// The confirmation screen: the content of the modal layer.
class PaymentReceived : public Gtk::Box {
public:
    PaymentReceived(std::string number, std::string total);

    // The second line of the text: "Payment received (total).\nOrder #n is being processed."
    static std::string message(const std::string& number, const std::string& total);

    // The main animation's progress (0..1 over 2600 ms) and the values it drives.
    double progress() const { return animation_.value(); }
    TickPainter painter() const;
    double textOpacity() const;

    NeonButton& button() { return *button_; }
    static constexpr std::int64_t kDurationMs = 2600;

private:
    // The part of the progress between begin and end, eased (partOf).
    double part(double begin, double end) const;
    void frame();

    std::string number_;
    std::string total_;
    Animation animation_;
    class TickView;
    TickView* tick_;
    FadeSlide* text_;
    NeonButton* button_;
};

}  // namespace qel
