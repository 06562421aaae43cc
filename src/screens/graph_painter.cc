/*
 * Turns two rate series into cairo drawing. A paint strokes the grid, takes one top value from
 * both series together and draws download, then upload, against it, so upload lies over download
 * where they cross. The widget holds a painter by value, swaps it whole when new series arrive and
 * asks for a redraw.
 */
#include "screens/graph_painter.h"

#include <algorithm>

#include "ui/paint.h"
#include "ui/theme.h"

namespace qel {

GraphPainter::GraphPainter(std::vector<double> down, std::vector<double> up)
    : down_(std::move(down)), up_(std::move(up)) {}

// The floor of 10 keeps the divisor in points() above zero and stops tiny rates from filling the
// height. A largest value of 100 gives 115, so the peak stays about 13 percent below the top edge;
// empty series give 11.5.
double GraphPainter::scaleTop(const std::vector<double>& down, const std::vector<double>& up) {
    double top = 10;
    for (double v : down) top = std::max(top, v);
    for (double v : up) top = std::max(top, v);
    return top * 1.15;
}

std::vector<GraphPainter::Point> GraphPainter::points(const std::vector<double>& series, double top, double width,
                                                      double height) {
    std::vector<Point> result;
    result.reserve(series.size());
    // The step depends on kSlots, not on the series' length, so a short history grows from the
    // left: at width 590, value 1 lies at x 10 and value 59 at 590.
    for (std::size_t i = 0; i < series.size(); ++i)
        result.push_back(Point{double(i) * width / (kSlots - 1), height - series[i] / top * height});
    return result;
}

void GraphPainter::paint(cairo_t* cr, double width, double height) const {
    cairo_save(cr);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.06);
    for (int i = 0; i <= 4; ++i) {
        // Lines on whole pixels (half-pixel centres) so that 1 wide stays crisp;
        // the outer two stay inside the area.
        double y = std::round(height * i / 4.0) + 0.5;
        // At height 34 the last line would be at 34.5; the clamp brings it to 33.5. The inner max
        // keeps the bounds in order for a height under 1, as std::clamp requires.
        y = std::clamp(y, 0.5, std::max(0.5, height - 0.5));
        cairo_move_to(cr, 0, y);
        cairo_line_to(cr, width, y);
    }
    cairo_stroke(cr);
    cairo_restore(cr);

    const double top = scaleTop(down_, up_);
    paintLine(cr, down_, Neon::primary, top, width, height);
    paintLine(cr, up_, Neon::upload, top, width, height);
}

void GraphPainter::paintLine(cairo_t* cr, const std::vector<double>& series, Color color, double top, double width,
                             double height) const {
    // One value makes no line, and front() and back() below need a point.
    if (series.size() < 2) return;
    const auto pts = points(series, top, width, height);
    // Filling and stroking clear the path, so each pass builds it again, on the context it is
    // given.
    auto polyline = [&](cairo_t* c) {
        cairo_new_path(c);
        cairo_move_to(c, pts.front().x, pts.front().y);
        for (std::size_t i = 1; i < pts.size(); ++i) cairo_line_to(c, pts[i].x, pts[i].y);
    };

    cairo_save(cr);
    polyline(cr);
    // Closes the area along the bottom edge; x 0 is where the first point lies.
    cairo_line_to(cr, pts.back().x, height);
    cairo_line_to(cr, 0, height);
    cairo_close_path(cr);
    CairoPatternPtr area(cairo_pattern_create_linear(0, 0, 0, height));
    color.withOpacity(0.25).addStop(area.get(), 0);
    color.withOpacity(0).addStop(area.get(), 1);
    cairo_set_source(cr, area.get());
    cairo_fill(cr);
    cairo_restore(cr);

    const Rect bounds{0, 0, width, height};
    // The glow comes before the sharp line so that the line stays on top.
    paintBlurred(cr, 6, color.withOpacity(0.6), bounds, [&](cairo_t* c) {
        polyline(c);
        cairo_set_line_width(c, 6);
        cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
        cairo_stroke(c);
    });

    cairo_save(cr);
    polyline(cr);
    cairo_set_line_width(cr, 2);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    color.setSource(cr);
    cairo_stroke(cr);
    cairo_restore(cr);
}

GraphView::GraphView(int width, int height)
    : Glib::ObjectBase("QelGraphView"), Painted(width, height), painter_({}, {}) {
    setPaintSize(width, height, 1);
    setBleed(20);
}

void GraphView::setSeries(std::vector<double> down, std::vector<double> up) {
    painter_ = GraphPainter(std::move(down), std::move(up));
    queue_draw();
}

void GraphView::paint(cairo_t* cr, double width, double height) { painter_.paint(cr, width, height); }

}  // namespace qel
