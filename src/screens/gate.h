#pragma once
// The one place that switches between the signed-out world (sign-in and
// account creation) and the signed-in one (the home shell). It reads the
// stored token once: a token (an empty one too) means signed in; none, or a
// store that fails, means signed out. Until the answer is in it shows a
// spinner; an answer in before the gate is made shows its side at once.
// Later switches come only through the two callbacks it hands out, and each
// one builds the new side afresh, closing every page stacked above.

#include <gtkmm/box.h>

#include <optional>
#include <string>

#include "core/future.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qel {

class Gate : public Gtk::Box {
public:
    enum class SignedIn { Undecided, Yes, No };

    Gate();
    ~Gate() override;

    // Starts the token read for the next gate made: called at process start,
    // so that the keyring probe and the file's read run while the window is
    // built. A keyring is read only after that gate's first frame: reading
    // it may bring up its unlock dialog. Gives the read, which never fails
    // (a store that fails gives no token).
    static Future<std::optional<std::string>> readTokenEarly();

    SignedIn signedIn() const { return signedIn_; }
    // The screen shown: a spinner, the home shell or the sign-in screen.
    Gtk::Widget* shown() const { return shown_; }

private:
    Task<void> decide(Future<std::optional<std::string>> token);
    void set(SignedIn state);

    SignedIn signedIn_ = SignedIn::Undecided;
    Gtk::Widget* shown_ = nullptr;
    // Resolved by the first draw; failed when the gate goes before it.
    Future<void> firstDrawn_;
    Lifetime lifetime_;
    // Ends with each switch: a callback of a side already left does nothing.
    Lifetime stateLifetime_;
};

}  // namespace qel
