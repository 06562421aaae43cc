#pragma once
// The sign-in screen: user name, password, the "Sign in" button, the social
// sign-in buttons and the way to account creation. Only the button submits
// (Enter in an input does nothing); the error text stays until the next
// submit and the inputs keep what was typed.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>

#include "core/lifetime.h"
#include "core/task.h"

namespace qel {

class NeonButton;
class NeonField;
class SocialButtons;

class LoginScreen : public Gtk::Box {
public:
    // onLoggedIn: run once a token is stored (here, from the social buttons,
    // or from the account screen opened on top).
    explicit LoginScreen(std::function<void()> onLoggedIn);

    NeonField& username() { return *username_; }
    NeonField& password() { return *password_; }
    NeonButton& signInButton() { return *signIn_; }
    SocialButtons& socialButtons() { return *social_; }
    Gtk::Button& createAccountButton() { return *createAccount_; }
    bool busy() const { return busy_; }
    const std::optional<std::string>& error() const { return error_; }

protected:
    void on_map() override;

private:
    void submit();
    Task<void> signIn(std::string user, std::string password);
    void openRegister();
    // Shows the busy flag and the error text.
    void refresh();

    std::function<void()> onLoggedIn_;
    bool busy_ = false;
    bool focused_ = false;  // the focus went to Username once
    std::optional<std::string> error_;
    NeonField* username_;
    NeonField* password_;
    Gtk::Label errorLine_;
    NeonButton* signIn_;
    SocialButtons* social_;
    Gtk::Button* createAccount_;
    Lifetime lifetime_;
};

}  // namespace qel
