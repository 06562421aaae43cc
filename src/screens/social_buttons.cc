/*
 * Loads the provider list, then draws the group afresh at each change of state. load() fills
 * providers_ and calls build(), which makes the buttons from providers_, pending_ and error_. A
 * click sets pending_, and an idle callback then rebuilds the group and starts signIn(). Success
 * runs the callback and leaves the buttons waiting; otherwise signIn() clears pending_, stores the
 * error and rebuilds. pending_ and error_ therefore have to be set before build() is called.
 */
#include "screens/social_buttons.h"

#include <glibmm/main.h>
#include <gtkmm/separator.h>

#include <array>

#include "core/diagnostics.h"
#include "screens/sign_in_form.h"
#include "service/api.h"
#include "service/social_provider_list.h"
#include "ui/neon_icon.h"
#include "ui/neon_spinner.h"
#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

namespace {

constexpr std::array<const char*, 5> kKnownIcons{"google", "apple", "microsoft", "facebook", "yahoo"};
constexpr int kIconSize = 20;
constexpr int kButtonHeight = 48;
constexpr int kButtonGap = 10;

bool knownIcon(const std::string& id) {
    for (const char* known : kKnownIcons)
        if (id == known) return true;
    return false;
}

Gtk::Separator* dividerLine() {
    auto* line = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
    line->set_hexpand(true);
    line->set_valign(Gtk::ALIGN_CENTER);
    line->get_style_context()->add_class("social-divider");
    return line;
}

}  // namespace

std::string SocialButtons::iconAsset(const std::string& id) {
    // An id from the fixed list names its own file, so "yahoo" gives "social/yahoo.svg". Another
    // id gets the generic symbol and never becomes part of a path.
    return knownIcon(id) ? "social/" + id + ".svg" : "icons/log-in.svg";
}

std::optional<Color> SocialButtons::iconTint(const std::string& id) {
    if (id == "microsoft") return std::nullopt;
    if (id == "facebook") return Color::hex(0x1877F2);
    if (id == "yahoo") return Color::hex(0xB57BFF);
    // Ids outside the list end here too, so the generic symbol is drawn in white.
    return Neon::white;
}

SocialButtons::SocialButtons(std::function<void()> onLoggedIn)
    : Glib::ObjectBase("QelSocialButtons"),
      Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      onLoggedIn_(std::move(onLoggedIn)),
      column_(Gtk::ORIENTATION_VERTICAL, kButtonGap) {
    // Hidden (taking no space) until there is something to show.
    set_no_show_all(true);
    pack_start(column_, Gtk::PACK_SHRINK);
    spawn(load());
}

SocialButtons::~SocialButtons() {
    if (cancel_) cancel_->cancel();
}

Task<void> SocialButtons::load() {
    const auto alive = lifetime_.token();
    auto shared = SocialProviderList::shared();
    std::vector<SocialProvider> list;
    try {
        list = co_await alive.bind(shared);
    } catch (...) {
        // A failed load leaves the list empty, so the group stays hidden, and this object does not
        // try again.
        swallowed(G_LOG_DOMAIN, "Loading the sign-in providers");
    }
    if (list.empty()) co_return;
    providers_ = std::move(list);
    build();
}

void SocialButtons::build() {
    // Deleting a child also takes it out of column_. get_children() returns a separate list, so
    // the loop is not disturbed; buttons_ pointed at the deleted buttons and has to be emptied
    // too.
    for (auto* child : column_.get_children()) delete child;
    buttons_.clear();

    auto* divider = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    divider->set_margin_top(8);
    divider->set_margin_bottom(4);
    divider->pack_start(*dividerLine(), Gtk::PACK_EXPAND_WIDGET);
    divider->pack_start(
        *makeLabel("OR CONTINUE WITH", TextStyle{.size = 11, .weight = 600, .color = Neon::muted, .letterSpacing = 2}),
        Gtk::PACK_SHRINK);
    divider->pack_start(*dividerLine(), Gtk::PACK_EXPAND_WIDGET);
    column_.pack_start(*divider, Gtk::PACK_SHRINK);

    for (const auto& provider : providers_) {
        auto* button = providerButton(provider);
        buttons_.push_back(button);
        column_.pack_start(*button, Gtk::PACK_SHRINK);
    }
    if (error_) {
        auto* label = makeLabel(*error_, TextStyle{.size = 13, .color = Neon::notConnected});
        label->set_justify(Gtk::JUSTIFY_CENTER);
        label->set_line_wrap(true);
        column_.pack_start(*label, Gtk::PACK_SHRINK);
    }
    // The column is shown with its children and the group by itself, because show_all() on the
    // group does nothing while no-show-all is set.
    column_.show_all();
    show();
}

Gtk::Button* SocialButtons::providerButton(const SocialProvider& provider) {
    // False for every button when nothing is pending, since an empty optional equals no id.
    const bool waiting = pending_ == provider.id;
    auto* button = Gtk::manage(new Gtk::Button());
    button->get_style_context()->add_class("neon-text");
    button->set_size_request(-1, kButtonHeight);
    button->get_style_context()->add_class("social-provider");
    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    content->set_halign(Gtk::ALIGN_CENTER);
    if (waiting)
        content->pack_start(*Gtk::manage(new NeonSpinner(kIconSize - 2, 2, Neon::primary)), Gtk::PACK_SHRINK);
    else
        content->pack_start(*Gtk::manage(new NeonIcon(iconAsset(provider.id), kIconSize, iconTint(provider.id))),
                            Gtk::PACK_SHRINK);
    const std::string text = waiting ? "Waiting for " + provider.label + "..." : "Continue with " + provider.label;
    content->pack_start(*makeLabel(text, TextStyle{.size = 15, .weight = 600}), Gtk::PACK_SHRINK);
    button->add(*content);
    button->get_accessible()->set_name(text);
    button->set_sensitive(!pending_);
    // provider is captured by copy, because the handler outlives the reference passed in.
    button->signal_clicked().connect([this, provider] {
        if (pending_) return;
        // Set at once and not in the idle callback, so that a second click before the rebuild is
        // turned away by the test above.
        pending_ = provider.id;
        error_.reset();
        // Rebuilding destroys the button being clicked: after this handler.
        Glib::signal_idle().connect_once([this, provider, alive = lifetime_.token()] {
            if (!alive) return;
            build();
            spawn(signIn(provider));
        });
    });
    return button;
}

Task<void> SocialButtons::signIn(SocialProvider provider) {
    const auto alive = lifetime_.token();
    // A copy, because the callback replaces the screen and may destroy onLoggedIn_ while it is
    // still running.
    auto loggedIn = onLoggedIn_;
    // Each attempt gets a fresh Cancellable, which the destructor cancels if the group goes away
    // while the sign-in is waiting.
    cancel_.emplace();
    std::optional<std::string> failure;
    bool signedIn = false;
    try {
        auto login = printingFailures(Api::socialLogin(provider, *cancel_), "Social sign-in failed: ", "");
        signedIn = co_await alive.bind(std::move(login));
    } catch (const ApiException& e) {
        failure = e.message;
    } catch (const std::exception&) {
        failure = "Could not sign in with " + provider.label + ". Please try again.";
    }
    if (signedIn) {
        // The screen is replaced; the pending mark stays until then.
        loggedIn();
        co_return;
    }
    cancel_.reset();
    // Empty when the login returned false without an exception; the buttons then come back with no
    // message.
    error_ = failure;
    pending_.reset();
    build();
}

}  // namespace qel
