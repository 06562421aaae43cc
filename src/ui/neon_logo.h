#pragma once
// The word mark "TAVRIO": heavy, letter-spaced, its letters filled with the
// cyan-blue-purple gradient and glowing cyan and purple. Size 20 in title
// bars, 44 on the sign-in screen.

#include <pango/pango.h>

#include "core/gobject_ptr.h"
#include "ui/painted.h"

namespace qel {

class NeonLogo : public Painted {
public:
    explicit NeonLogo(double size = 20);

    double size() const { return size_; }
    static constexpr const char* word = "TAVRIO";

protected:
    void paint(cairo_t* cr, double width, double height) override;

private:
    double size_;
    GObjectPtr<PangoLayout> layout_;
};

}  // namespace qel
