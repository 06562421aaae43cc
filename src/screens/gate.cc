#include "screens/gate.h"

#include <stdexcept>
#include <utility>

#include "core/diagnostics.h"
#include "core/http.h"
#include "screens/home_shell.h"
#include "screens/login_screen.h"
#include "service/api.h"
#include "service/secure_store.h"
#include "ui/app_scaffold.h"
#include "ui/first_draw.h"
#include "ui/neon_spinner.h"
#include "ui/page_stack.h"

namespace qel {

namespace {

using TokenRead = Future<std::optional<std::string>>;

// The read started at process start and the first frame it waits for when
// the keyring holds the token: both go to the next gate made.
struct EarlyRead {
    TokenRead token;
    Future<void> firstDrawn;
};

std::optional<EarlyRead>& early() {
    static std::optional<EarlyRead> read;
    return read;
}

void preconnectService() {
    try {
        httpPreconnect(Api::checkServiceUrl());
    } catch (const std::exception&) {
        // An address that may not carry the token: the request says so.
    }
}

Task<std::optional<std::string>> readToken(Future<void> firstDrawn) {
    try {
        bool keyring = co_await SecureStore::useKeyring();
        // Reading the keyring may bring up its unlock dialog: not before the
        // first frame.
        if (keyring) co_await firstDrawn;
        auto reading = Api::token();
        auto token = co_await std::move(reading);
        // The home's first request goes to the service: its connection
        // opens while the home is built.
        if (token) preconnectService();
        co_return token;
    } catch (...) {
        // A store that cannot be read counts as no token (a gate gone before
        // its first frame too).
        swallowed(G_LOG_DOMAIN, "Reading the stored token");
        co_return std::nullopt;
    }
}

}  // namespace

Future<std::optional<std::string>> Gate::readTokenEarly() {
    Future<void> firstDrawn;
    early() = EarlyRead{share(readToken(firstDrawn)), firstDrawn};
    return early()->token;
}

Gate::Gate() : Glib::ObjectBase("QelGate"), Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    TokenRead token;
    if (auto& read = early()) {
        token = read->token;
        firstDrawn_ = read->firstDrawn;
        read.reset();
    } else {
        token = share(readToken(firstDrawn_));
    }
    // At a low priority: after the window's own work on that frame too
    // (showing it).
    afterFirstDraw(
        *this, [drawn = firstDrawn_]() mutable { drawn.resolve(); }, G_PRIORITY_LOW);
    if (token.done()) {
        set(token.get() ? SignedIn::Yes : SignedIn::No);
        return;
    }
    set(SignedIn::Undecided);
    spawn(decide(std::move(token)));
}

Gate::~Gate() {
    // The read waiting for the first frame ends now, and what it resumes
    // finds the gate gone.
    lifetime_.renew();
    firstDrawn_.reject(std::make_exception_ptr(std::runtime_error("the gate is gone")));
}

Task<void> Gate::decide(TokenRead token) {
    const auto alive = lifetime_.token();
    auto answer = co_await alive.bind(std::move(token));
    set(answer ? SignedIn::Yes : SignedIn::No);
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
