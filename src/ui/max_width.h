#pragma once
// Holds one child at most maxWidth wide, centred in a wider allocation, so
// that a wide window does not spread a screen's parts far apart.

#include <gtkmm/bin.h>

namespace qel {

class MaxWidth : public Gtk::Bin {
public:
    explicit MaxWidth(int maxWidth);

protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    int maxWidth_;
};

}  // namespace qel
