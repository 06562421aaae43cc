/*
 * Collects the new account's details and sends them to the service. submit() checks that the
 * passwords match and spawns create(), which waits for the reply and either leaves through
 * finish() or puts the form back with an error. busy_ and error_ hold the state of the form, and
 * refresh() copies them to the widgets, so a change that should be seen has to be followed by
 * refresh().
 */
#include "screens/register_screen.h"

#include "core/text.h"
#include "screens/network_error.h"
#include "screens/sign_in_form.h"
#include "screens/social_buttons.h"
#include "service/api.h"
#include "ui/neon_button.h"
#include "ui/neon_field.h"
#include "ui/page_stack.h"
#include "ui/text_style.h"
#include "ui/theme.h"
#include "ui/title_bar.h"

namespace qel {

RegisterScreen::RegisterScreen(std::function<void()> onLoggedIn)
    : Glib::ObjectBase("QelRegisterScreen"), Gtk::Box(Gtk::ORIENTATION_VERTICAL), onLoggedIn_(std::move(onLoggedIn)) {
    bar_ = Gtk::manage(new TitleBar());
    pack_start(*bar_, Gtk::PACK_SHRINK);

    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
    auto* heading =
        makeLabel("CREATE ACCOUNT", TextStyle{.size = 13, .weight = 600, .color = Neon::muted, .letterSpacing = 3});
    heading->set_margin_bottom(8);
    column->pack_start(*heading, Gtk::PACK_SHRINK);

    username_ = formField("Username");
    email_ = formField("Email");
    email_->entry().set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
    password_ = formField("Password (8+ characters)", true);
    confirmation_ = formField("Confirm password", true);
    for (auto* field : {username_, email_, password_, confirmation_}) column->pack_start(*field, Gtk::PACK_SHRINK);

    errorLine_.set_xalign(0);
    errorLine_.set_line_wrap(true);
    // Keeps show_all() from revealing an empty line; showErrorLine() shows it when there is text.
    errorLine_.set_no_show_all(true);
    column->pack_start(errorLine_, Gtk::PACK_SHRINK);

    create_ = Gtk::manage(new NeonButton(
        "Create account", [this] { submit(); }, Neon::primary));
    create_->set_margin_top(8);
    column->pack_start(*create_, Gtk::PACK_SHRINK);

    // A social sign-in ends like a created account, through finish(), unless the screen has gone
    // by then.
    social_ = Gtk::manage(new SocialButtons([this, alive = lifetime_.token()] {
        if (alive) finish();
    }));
    column->pack_start(*social_, Gtk::PACK_SHRINK);

    pack_start(*scrollingColumn(column), Gtk::PACK_EXPAND_WIDGET);
    refresh();
    show_all();
}

RegisterScreen::~RegisterScreen() { cancel_.cancel(); }

void RegisterScreen::submit() {
    if (busy_) return;
    const std::string password = password_->text();
    if (password != confirmation_->text()) {
        error_ = "Passwords do not match.";
        refresh();
        return;
    }
    busy_ = true;
    error_.reset();
    refresh();
    // User name and e-mail lose their surrounding spaces; the password goes out exactly as typed.
    spawn(create(trimText(username_->text()), trimText(email_->text()), password));
}

// The strings are taken by value because the coroutine outlives the locals of submit().
Task<void> RegisterScreen::create(std::string user, std::string email, std::string password) {
    const auto alive = lifetime_.token();
    bool created = false;
    std::optional<std::string> failure;
    try {
        // The password is handed over as well, so that it can be masked in the printed line.
        auto registering =
            printingFailures(Api::registerAccount(user, email, password, cancel_), "Register failed: ", password);
        created = co_await alive.bind(std::move(registering));
    } catch (const ApiException& e) {
        failure = e.message;
    } catch (const std::exception&) {
        failure = kNetworkError;
    }
    if (created) {
        finish();
        co_return;
    }
    // A reply of false without an exception leaves failure empty, so the form comes back with no
    // message.
    error_ = failure;
    busy_ = false;
    refresh();
}

void RegisterScreen::finish() {
    // Copied first, because closing the page may destroy this screen and onLoggedIn_ with it.
    auto loggedIn = onLoggedIn_;
    if (auto* pages = PageStack::of(*this)) pages->close(*this);
    loggedIn();
}

void RegisterScreen::refresh() {
    showErrorLine(errorLine_, error_);
    const std::string label = busy_ ? "Creating..." : "Create account";
    create_->setLabel(label);
    create_->setOnTap(busy_ ? std::function<void()>() : [this] { submit(); });
    create_->get_accessible()->set_name(label);
}

}  // namespace qel
