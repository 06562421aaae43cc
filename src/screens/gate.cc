#include "screens/gate.h"

#include <optional>
#include <string>

#include "core/diagnostics.h"
#include "screens/home_shell.h"
#include "screens/login_screen.h"
#include "service/api.h"
#include "ui/app_scaffold.h"
#include "ui/first_draw.h"
#include "ui/neon_spinner.h"
#include "ui/page_stack.h"

namespace qel {

Gate::Gate() : Glib::ObjectBase("QelGate"), Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    set(SignedIn::Undecided);
    // Reading the store may first start the keyring probe, a process of its
    // own: that waits for the spinner's first frame, and at a low priority
    // also for the window's own work on that frame (showing it).
    afterFirstDraw(
        *this, [this] { spawn(decide()); }, G_PRIORITY_LOW);
}

Task<void> Gate::decide() {
    const auto alive = lifetime_.token();
    std::optional<std::string> token;
    try {
        auto reading = Api::token();
        token = co_await alive.bind(std::move(reading));
    } catch (...) {
        // A store that cannot be read counts as no token.
        swallowed(G_LOG_DOMAIN, "Reading the stored token");
    }
    set(token ? SignedIn::Yes : SignedIn::No);
}

void Gate::set(SignedIn state) {
    signedIn_ = state;
    // Dialogs and pages belong to the side that goes.
    if (auto* scaffold = AppScaffold::of(*this)) scaffold->closeAllModals();
    if (auto* pages = PageStack::of(*this)) pages->closeAboveFirst();
    delete shown_;
    stateLifetime_.renew();
    auto alive = stateLifetime_.token();
    switch (state) {
        case SignedIn::Undecided:
            shown_ = Gtk::manage(new NeonSpinner(40, 3));
            break;
        case SignedIn::Yes:
            shown_ = Gtk::manage(new HomeShell([this, alive] {
                if (alive) set(SignedIn::No);
            }));
            break;
        case SignedIn::No:
            shown_ = Gtk::manage(new LoginScreen([this, alive] {
                if (alive) set(SignedIn::Yes);
            }));
            break;
    }
    shown_->set_vexpand(true);
    shown_->set_hexpand(true);
    pack_start(*shown_, Gtk::PACK_EXPAND_WIDGET);
    shown_->show_all();
}

}  // namespace qel
