#pragma once
// The one place that switches between the signed-out world (sign-in and
// account creation) and the signed-in one (the home shell). It reads the
// stored token once, after its spinner has drawn the first time: a token (an
// empty one too) means signed in; none, or a store that fails, means signed
// out. Later switches come only through the two callbacks it hands out, and
// each one builds the new side afresh, closing every page stacked above.

#include <gtkmm/box.h>

#include "core/lifetime.h"
#include "core/task.h"

namespace qel {

class Gate : public Gtk::Box {
public:
    enum class SignedIn { Undecided, Yes, No };

    Gate();

    SignedIn signedIn() const { return signedIn_; }
    // The screen shown: a spinner, the home shell or the sign-in screen.
    Gtk::Widget* shown() const { return shown_; }

private:
    Task<void> decide();
    void set(SignedIn state);

    SignedIn signedIn_ = SignedIn::Undecided;
    Gtk::Widget* shown_ = nullptr;
    Lifetime lifetime_;
    // Ends with each switch: a callback of a side already left does nothing.
    Lifetime stateLifetime_;
};

}  // namespace qel
