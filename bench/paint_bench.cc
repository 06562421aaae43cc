// Time to paint the neon look's blurred parts: the statistics screen's
// traffic graph with a full minute (it repaints every second while
// connected) and one frame of the payment confirmation's picture (it
// repaints every frame for 2.6 seconds). Run: paint_bench [rounds]

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "screens/graph_painter.h"
#include "ui/paint.h"
#include "web/payment_done.h"

namespace {

double millisPerRound(int rounds, const std::function<void()>& body) {
    body();  // warm up
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) body();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    using namespace qel;

    std::vector<double> down, up;
    for (int i = 0; i < 60; ++i) {
        down.push_back(160 + 110 * std::sin(i / 5.0));
        up.push_back(34 + 18 * std::sin(i / 4.0 + 1));
    }
    CairoSurfacePtr graph(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 376, 150));
    const double graphMs = millisPerRound(rounds, [&] {
        CairoPtr cr(cairo_create(graph.get()));
        GraphPainter(down, up).paint(cr.get(), 376, 150);
    });

    CairoSurfacePtr tick(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 180, 180));
    const double tickMs = millisPerRound(rounds, [&] {
        CairoPtr cr(cairo_create(tick.get()));
        TickPainter(1, 0.8, 0.5).paint(cr.get(), 180);
    });

    std::printf("graph, full minute, 376 x 150: %.2f ms a paint\n", graphMs);
    std::printf("payment picture, one frame, 180 x 180: %.2f ms a paint\n", tickMs);
    return 0;
}
