// The blur behind every painted glow is a Gaussian of the sigma asked for.

#include <gtest/gtest.h>

#include <cmath>

#include "ui/paint.h"

namespace qel {
namespace {

TEST(GaussianBlur, SpreadsAPointIntoABellOfTheGivenSigma) {
    for (double sigma : {2.0, 6.0, 8.0, 12.0}) {
        // Wider than high, so that what one row leaves behind would show in a column.
        const int w = 241, h = 161, cx = 120, cy = 80;
        std::vector<float> image(w * h, 0.0f);
        image[cy * w + cx] = 1.0f;
        gaussianBlur(image, w, h, sigma);

        double mass = 0, meanX = 0, meanY = 0, varX = 0, varY = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double v = image[y * w + x];
                mass += v;
                meanX += v * (x - cx);
                meanY += v * (y - cy);
                varX += v * (x - cx) * (x - cx);
                varY += v * (y - cy) * (y - cy);
            }
        EXPECT_NEAR(mass, 1.0, 1e-3) << sigma;
        EXPECT_NEAR(meanX, 0.0, 1e-3) << sigma;  // centred, not shifted
        EXPECT_NEAR(meanY, 0.0, 1e-3) << sigma;
        EXPECT_NEAR(std::sqrt(varX), sigma, sigma * 0.01) << sigma;
        EXPECT_NEAR(std::sqrt(varY), sigma, sigma * 0.01) << sigma;
        // Bell-shaped: the centre holds about what a Gaussian holds there.
        EXPECT_NEAR(image[cy * w + cx], 1 / (2 * M_PI * sigma * sigma), 0.2 / (2 * M_PI * sigma * sigma)) << sigma;
    }
}

TEST(GaussianBlur, LeavesAnEvenAreaEvenAndFadesItsEdge) {
    const int w = 120, h = 40;
    CairoSurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, w, h));
    CairoPtr cr(cairo_create(mask.get()));
    cairo_rectangle(cr.get(), 0, 0, 60, h);
    cairo_fill(cr.get());
    cairo_surface_flush(mask.get());
    gaussianBlurA8(mask.get(), 6);
    const unsigned char* row =
        cairo_image_surface_get_data(mask.get()) + 20 * cairo_image_surface_get_stride(mask.get());
    EXPECT_EQ(row[30], 255);        // far inside: unchanged
    EXPECT_NEAR(row[60], 128, 20);  // at the edge: half
    EXPECT_EQ(row[100], 0);         // far outside: nothing
    EXPECT_GT(row[55], row[60]);
    EXPECT_GT(row[60], row[65]);
}

}  // namespace
}  // namespace qel
