#pragma once
// The buttons that start a social sign-in, one per provider the service
// offers, under the main button of the sign-in and account screens. The
// provider list is shared by the run (SocialProviderList); the group takes
// no space until a non-empty list has arrived. While one provider's sign-in
// waits for the browser, every provider button is disabled.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "service/social_provider.h"
#include "ui/color.h"

namespace qel {

class SocialButtons : public Gtk::Box {
public:
    // onLoggedIn: run once a provider's sign-in stored the token.
    explicit SocialButtons(std::function<void()> onLoggedIn);
    // A sign-in still waiting belongs to this group: it is cancelled.
    ~SocialButtons() override;

    const std::vector<SocialProvider>& providers() const { return providers_; }
    // The id of the provider whose sign-in is under way.
    const std::optional<std::string>& pending() const { return pending_; }
    const std::optional<std::string>& error() const { return error_; }
    // The provider buttons, in list order.
    const std::vector<Gtk::Button*>& buttons() const { return buttons_; }

    // The shipped image of a provider's icon ("social/<id>.svg"), or the
    // generic sign-in symbol for an id without one.
    static std::string iconAsset(const std::string& id);
    // The one colour the icon is drawn in; none for a mark drawn in its own colours.
    static std::optional<Color> iconTint(const std::string& id);

private:
    Task<void> load();
    Task<void> signIn(SocialProvider provider);
    // Rebuilds the group for the current state.
    void build();
    Gtk::Button* providerButton(const SocialProvider& provider);

    std::function<void()> onLoggedIn_;
    std::vector<SocialProvider> providers_;
    std::optional<std::string> pending_;
    // Cancels the pending provider's sign-in.
    std::optional<Cancellable> cancel_;
    std::optional<std::string> error_;
    std::vector<Gtk::Button*> buttons_;
    Gtk::Box column_;
    Gtk::Label errorLabel_;
    Lifetime lifetime_;
};

}  // namespace qel
