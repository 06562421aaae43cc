#pragma once
// The account-creation screen, opened on top of the sign-in screen: user
// name, e-mail, password twice, "Create account" and the social sign-in
// buttons. A created account is signed in at once: the screen closes and
// the sign-in callback runs.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>

#include "core/async.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qel {

class NeonButton;
class NeonField;
class SocialButtons;
class TitleBar;

class RegisterScreen : public Gtk::Box {
public:
    explicit RegisterScreen(std::function<void()> onLoggedIn);
    // An account answered after the screen closed is not signed in.
    ~RegisterScreen() override;

    NeonField& username() { return *username_; }
    NeonField& email() { return *email_; }
    NeonField& password() { return *password_; }
    NeonField& confirmation() { return *confirmation_; }
    NeonButton& createButton() { return *create_; }
    SocialButtons& socialButtons() { return *social_; }
    TitleBar& titleBar() { return *bar_; }
    bool busy() const { return busy_; }
    const std::optional<std::string>& error() const { return error_; }

private:
    void submit();
    Task<void> create(std::string user, std::string email, std::string password);
    // Closes this screen, then signs the user in; nothing of the screen
    // may be touched afterwards.
    void finish();
    void refresh();

    std::function<void()> onLoggedIn_;
    bool busy_ = false;
    std::optional<std::string> error_;
    TitleBar* bar_;
    NeonField* username_;
    NeonField* email_;
    NeonField* password_;
    NeonField* confirmation_;
    Gtk::Label errorLine_;
    NeonButton* create_;
    SocialButtons* social_;
    Cancellable cancel_;
    Lifetime lifetime_;
};

}  // namespace qel
