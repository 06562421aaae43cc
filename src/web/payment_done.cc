/*
 * Drives a picture, a text fade and an awaited result from one animation. On each frame the
 * progress is cut into overlapping spans for ring, tick, burst and text; TickView takes the first
 * three and asks for a redraw only when one has changed. TickPainter works out the geometry in
 * scene() and draws it in paint(), so the geometry needs no cairo context. The bool that the
 * button passes when it closes the layer makes the task end with true.
 */
#include "web/payment_done.h"

#include <cmath>

#include "ui/app_scaffold.h"
#include "ui/fade_slide.h"
#include "ui/neon_button.h"
#include "ui/paint.h"
#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

// Sizes follow from w, apart from the dots' own size and their gap of 8. For w = 180 the centre is
// (90, 90) and the ring's radius 64.8.
TickPainter::Scene TickPainter::scene(double w) const {
    Scene s;
    s.centre = Point{w / 2, w / 2};
    const double r = 0.36 * w;
    s.radius = r;
    s.ringSweep = ring * 2 * M_PI;
    const Point c = s.centre;
    if (burst > 0 && burst < 1) {
        for (int i = 0; i < 12; ++i) {
            const double angle = i * M_PI / 6;
            // Dots fly outwards while they shrink and fade. For w = 180 and burst 0.5 the distance
            // is 8 + 64.8 + 17.82 = 90.62, just past the edge of the square, with radius 2.75 and
            // opacity 0.5.
            const double distance = 8 + r + burst * r * 0.55;
            s.dots.push_back(Dot{Point{c.x + std::cos(angle) * distance, c.y + std::sin(angle) * distance},
                                 (1 - burst) * 3.5 + 1, 1 - burst});
        }
    }
    if (tick > 0) {
        const Point p1{c.x - 0.42 * r, c.y + 0.02 * r};
        const Point p2{c.x - 0.10 * r, c.y + 0.34 * r};
        const Point p3{c.x + 0.46 * r, c.y - 0.30 * r};
        s.tick.push_back(p1);
        // The short leg takes the first 0.4 of the tick, the long one the rest: 0.2 ends halfway
        // from p1 to p2, 0.7 halfway from p2 to p3. At exactly 0.4 the other branch starts with f
        // = 0, so the line's end does not jump.
        if (tick < 0.4) {
            const double f = tick / 0.4;
            s.tick.push_back(Point{p1.x + (p2.x - p1.x) * f, p1.y + (p2.y - p1.y) * f});
        } else {
            const double f = std::min(1.0, (tick - 0.4) / 0.6);
            s.tick.push_back(p2);
            s.tick.push_back(Point{p2.x + (p3.x - p2.x) * f, p2.y + (p3.y - p2.y) * f});
        }
    }
    return s;
}

void TickPainter::paint(cairo_t* cr, double w) const {
    const Scene s = scene(w);
    const Color green = Neon::connected;
    const Rect bounds{0, 0, w, w};

    for (const auto& dot : s.dots) {
        Neon::primary.withOpacity(dot.opacity).setSource(cr);
        cairo_arc(cr, dot.centre.x, dot.centre.y, dot.radius, 0, 2 * M_PI);
        cairo_fill(cr);
    }

    // Each stroke twice: a wide blurred glow, then the sharp line.
    auto strokeTwice = [&](const std::function<void(cairo_t*)>& path) {
        // cairo_stroke clears the current path, so path has to run again for the second stroke.
        paintBlurred(cr, 8, green.withOpacity(0.5), bounds, [&](cairo_t* c) {
            path(c);
            cairo_set_line_width(c, 10);
            cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
            cairo_stroke(c);
        });
        cairo_save(cr);
        path(cr);
        cairo_set_line_width(cr, 5);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        green.setSource(cr);
        cairo_stroke(cr);
        cairo_restore(cr);
    };

    if (s.ringSweep > 0) {
        strokeTwice([&](cairo_t* c) {
            cairo_new_path(c);
            cairo_arc(c, s.centre.x, s.centre.y, s.radius, -M_PI / 2, -M_PI / 2 + s.ringSweep);
        });
    }
    if (s.tick.size() >= 2) {
        strokeTwice([&](cairo_t* c) {
            cairo_new_path(c);
            cairo_move_to(c, s.tick[0].x, s.tick[0].y);
            for (std::size_t i = 1; i < s.tick.size(); ++i) cairo_line_to(c, s.tick[i].x, s.tick[i].y);
        });
    }
}

// The 180 x 180 picture; it repaints when the painter's values change.
class PaymentReceived::TickView : public Painted {
public:
    // Near the end of the burst the dots are about 108 from the centre, some 18 beyond the square,
    // hence the bleed.
    TickView() : Glib::ObjectBase("QelTickView"), Painted(180, 180), painter_(0, 0, 0) { setBleed(30); }

    void update(const TickPainter& painter) {
        if (!painter.shouldRepaint(painter_)) return;
        painter_ = painter;
        queue_draw();
    }

protected:
    void paint(cairo_t* cr, double width, double) override { painter_.paint(cr, width); }

private:
    TickPainter painter_;
};

std::string PaymentReceived::message(const std::string& number, const std::string& total) {
    std::string text = "Payment received";
    if (!total.empty()) text += " (" + total + ")";
    text += ".\nOrder #" + number + " is being processed.";
    return text;
}

PaymentReceived::PaymentReceived(std::string number, std::string total)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      number_(std::move(number)),
      total_(std::move(total)),
      animation_(*this, kDurationMs) {
    get_style_context()->add_class("neon-payment-received");
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    set_margin_start(24);
    set_margin_end(24);

    tick_ = Gtk::manage(new TickView());
    tick_->set_halign(Gtk::ALIGN_CENTER);
    pack_start(*tick_, Gtk::PACK_SHRINK);

    auto* block = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    auto* title =
        makeLabel("Thank you for your payment", TextStyle{.size = 22, .weight = 800, .color = Neon::connected});
    setTextGlow(*title, {Glow{Neon::connected.withOpacity(0.8), 14}, Glow{Neon::connected.withOpacity(0.35), 28}});
    title->set_justify(Gtk::JUSTIFY_CENTER);
    title->set_line_wrap(true);
    auto* line = makeLabel(message(number_, total_), TextStyle{.size = 15, .color = Neon::white.withOpacity(0.85)});
    line->set_justify(Gtk::JUSTIFY_CENTER);
    line->set_line_wrap(true);
    line->set_max_width_chars(40);
    gtk_label_set_line_wrap_mode(line->gobj(), PANGO_WRAP_WORD_CHAR);
    block->pack_start(*title, Gtk::PACK_SHRINK);
    block->pack_start(*line, Gtk::PACK_SHRINK);
    text_ = Gtk::manage(new FadeSlide(block));
    text_->set_margin_top(20);
    pack_start(*text_, Gtk::PACK_SHRINK);

    // untilClosed looks for this bool; a close without one counts as a close from outside.
    button_ = Gtk::manage(new NeonButton(
        "View my order", [this] { closeModal(*this, true); }, Neon::connected));
    button_->set_halign(Gtk::ALIGN_CENTER);
    button_->set_margin_top(32);
    pack_start(*button_, Gtk::PACK_SHRINK);
    show_all();

    // Start only here: frame() uses tick_ and text_, which have to exist by now.
    animation_.onFrame = [this] { frame(); };
    animation_.start(true);
    frame();
}

double PaymentReceived::part(double begin, double end) const { return partOf(animation_.value(), begin, end); }

// With even progress over 2600 ms the ring runs from 0 to 780 ms, the tick from 728 to 1170 and
// the burst from 780 to 1950.
TickPainter PaymentReceived::painter() const { return TickPainter(part(0, 0.3), part(0.28, 0.45), part(0.3, 0.75)); }

double PaymentReceived::textOpacity() const { return part(0.4, 0.6); }

void PaymentReceived::frame() {
    tick_->update(painter());
    const double t = textOpacity();
    // The offset shrinks as the text appears: for a height of 80 it is 20 at t = 0, 10 at t = 0.5
    // and 0 at the end.
    text_->set(t, (1 - t) * text_->get_allocated_height() / 4.0);
}

namespace {
// The pointer form of any_cast gives null for an empty or differently typed result instead of
// throwing. It tests that a bool is present, not its value. The future is taken by value so that
// it lives in the coroutine's frame across the wait.
Task<bool> untilClosed(Future<std::any> closed) {
    const std::any result = co_await closed;
    co_return std::any_cast<bool>(&result) != nullptr;
}
}  // namespace

// A plain function, not a coroutine: the screen is built and showModal called before it returns,
// and only the waiting is left to untilClosed.
Task<bool> showPaymentReceived(const Gtk::Widget& context, std::string number, std::string total) {
    // The layer opens at once, whether or not the caller waits for it.
    auto* screen = Gtk::manage(new PaymentReceived(std::move(number), std::move(total)));
    return untilClosed(showModal(context, screen, ModalOptions{.scrimOpacity = 0.85, .dismissible = false}));
}

}  // namespace qel
