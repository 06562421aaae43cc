/*
 * Builds the sign-in column and runs a sign-in from it. A press goes through submit(), which locks
 * the form and starts the signIn() coroutine; that either runs the logged-in callback or stores an
 * error and unlocks the form through refresh(). The social buttons and the register page end in
 * the same callback. Because it replaces the screen, each path calls a local copy of it and
 * touches no member afterwards.
 */
#include "screens/login_screen.h"

#include "screens/network_error.h"
#include "screens/register_screen.h"
#include "screens/sign_in_form.h"
#include "screens/social_buttons.h"
#include "service/api.h"
#include "ui/neon_button.h"
#include "ui/neon_field.h"
#include "ui/neon_logo.h"
#include "ui/page_stack.h"
#include "ui/text_style.h"
#include "ui/theme.h"
#include "ui/title_bar.h"

namespace qel {

LoginScreen::LoginScreen(std::function<void()> onLoggedIn)
    : Glib::ObjectBase("QelLoginScreen"), Gtk::Box(Gtk::ORIENTATION_VERTICAL), onLoggedIn_(std::move(onLoggedIn)) {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));

    auto* logo = Gtk::manage(new NeonLogo(44));
    logo->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*logo, Gtk::PACK_SHRINK);
    auto* caption =
        makeLabel("Private Network", TextStyle{.size = 13, .weight = 500, .color = Neon::muted, .letterSpacing = 3});
    caption->set_margin_bottom(20);
    column->pack_start(*caption, Gtk::PACK_SHRINK);

    username_ = formField("Username");
    password_ = formField("Password", true);
    column->pack_start(*username_, Gtk::PACK_SHRINK);
    column->pack_start(*password_, Gtk::PACK_SHRINK);

    errorLine_.set_xalign(0);
    errorLine_.set_line_wrap(true);
    // The show_all() at the end of the constructor must not reveal the line while there is no
    // error.
    errorLine_.set_no_show_all(true);
    column->pack_start(errorLine_, Gtk::PACK_SHRINK);

    signIn_ = Gtk::manage(new NeonButton(
        "Sign in", [this] { submit(); }, Neon::primary));
    signIn_->set_margin_top(8);
    column->pack_start(*signIn_, Gtk::PACK_SHRINK);

    // The token tells whether the screen still exists when the buttons report back; without that
    // check `this` could dangle.
    social_ = Gtk::manage(new SocialButtons([this, alive = lifetime_.token()] {
        if (!alive) return;
        auto loggedIn = onLoggedIn_;
        loggedIn();
    }));
    column->pack_start(*social_, Gtk::PACK_SHRINK);

    createAccount_ = TitleBar::textButton("New here? Create an account", Neon::secondary, [this] { openRegister(); });
    createAccount_->get_accessible()->set_name("New here? Create an account");
    createAccount_->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*createAccount_, Gtk::PACK_SHRINK);

    pack_start(*scrollingColumn(column), Gtk::PACK_EXPAND_WIDGET);
    refresh();
    show_all();
}

void LoginScreen::on_map() {
    Gtk::Box::on_map();
    // The first thing asked for is the user name.
    if (!focused_) username_->entry().grab_focus();
    // The screen is mapped again after being hidden; the flag keeps such a return from moving the
    // focus.
    focused_ = true;
}

void LoginScreen::submit() {
    if (busy_) return;
    busy_ = true;
    // Cleared before refresh(), so the old error goes away while the new attempt runs.
    error_.reset();
    refresh();
    // signIn() takes both texts by value, so its frame owns them while it is suspended, whatever
    // is typed meanwhile.
    spawn(signIn(username_->text(), password_->text()));
}

Task<void> LoginScreen::signIn(std::string user, std::string password) {
    const auto alive = lifetime_.token();
    auto loggedIn = onLoggedIn_;
    // The flag lets the callback run outside the try block, so an exception thrown by it is not
    // shown as a failed sign-in.
    bool signedIn = false;
    std::optional<std::string> failure;
    try {
        auto login = printingFailures(Api::login(user, password), "Login failed: ", password);
        co_await alive.bind(std::move(login));
        signedIn = true;
    } catch (const ApiException& e) {
        failure = e.message;
    } catch (const std::exception&) {
        failure = kNetworkError;
    }
    if (signedIn) {
        // Replaces this screen; nothing of it may be touched afterwards.
        loggedIn();
        co_return;
    }
    // Only a failure gets here. Both members are set before refresh(), which reads them to show
    // the error and give the button its handler back.
    error_ = failure;
    busy_ = false;
    refresh();
}

void LoginScreen::openRegister() {
    auto* pages = PageStack::of(*this);
    // Without a page stack around the screen there is nowhere to open the page, and the press does
    // nothing.
    if (!pages) return;
    pages->push(Gtk::manage(new RegisterScreen([this, alive = lifetime_.token()] {
        if (!alive) return;
        auto loggedIn = onLoggedIn_;
        loggedIn();
    })));
}

void LoginScreen::refresh() {
    showErrorLine(errorLine_, error_);
    if (busy_) {
        signIn_->setLabel("Signing in...");
        signIn_->setOnTap(nullptr);
    } else {
        signIn_->setLabel("Sign in");
        signIn_->setOnTap([this] { submit(); });
    }
    signIn_->get_accessible()->set_name(busy_ ? "Signing in..." : "Sign in");
}

}  // namespace qel
