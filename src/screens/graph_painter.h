#pragma once
// The one-minute traffic graph: download (cyan) and upload (purple) rates on
// one shared scale, each drawn as a glowing line over a fading area, on a
// faint grid. Large on the statistics screen, small on the connect card.

#include <vector>

#include "ui/color.h"
#include "ui/painted.h"

namespace qel {

class GraphPainter {
public:
    struct Point {
        double x, y;
    };

    // Both series oldest value first, in KB/s.
    GraphPainter(std::vector<double> down, std::vector<double> up);

    void paint(cairo_t* cr, double width, double height) const;
    // The graph always repaints when it is rebuilt.
    bool shouldRepaint(const GraphPainter&) const { return true; }

    // The value at the top edge: the largest of 10 and every value of both
    // series, times 1.15.
    static double scaleTop(const std::vector<double>& down, const std::vector<double>& up);
    // Where a series' values lie: x steps by width / 59 from the left edge,
    // y runs from height (0) up to 0 (top).
    static std::vector<Point> points(const std::vector<double>& series, double top, double width, double height);
    // Values a history holds: one minute, one a second.
    static constexpr int kSlots = 60;

private:
    void paintLine(cairo_t* cr, const std::vector<double>& series, Color color, double top, double width,
                   double height) const;

    std::vector<double> down_;
    std::vector<double> up_;
};

// A widget that shows a GraphPainter; full width and a fixed height unless told.
class GraphView : public Painted {
public:
    GraphView(int width, int height);

    void setSeries(std::vector<double> down, std::vector<double> up);
    const GraphPainter& painter() const { return painter_; }

protected:
    void paint(cairo_t* cr, double width, double height) override;

private:
    GraphPainter painter_;
};

}  // namespace qel
