#pragma once
// A circular progress indicator: an arc in one colour that turns and
// breathes, as long as it is on screen. It moves with the program's clock
// (frozen under a test's VirtualClock until the test moves time).

#include "core/clock.h"
#include "ui/color.h"
#include "ui/painted.h"
#include "ui/theme.h"

namespace qel {

class NeonSpinner : public Painted {
public:
    explicit NeonSpinner(int size = 24, double stroke = 2.5, Color color = Neon::primary);

    void setColor(Color color);

protected:
    void paint(cairo_t* cr, double width, double height) override;
    void on_map() override;
    void on_unmap() override;

private:
    int size_;
    double stroke_;
    Color color_;
    void frame();

    Timer frame_;
};

}  // namespace qel
