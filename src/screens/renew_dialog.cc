/*
 * Picks the wording of the renewal offer from a profile and leads on to the order page.
 * showRenew() puts a RenewDialog over the window; its main button runs order(), which closes the
 * dialog and calls openOrder(), and orderPage() decides the title and path to open. The dialog
 * keeps its own copy of the profile, so the caller's object need not stay alive.
 */
#include "screens/renew_dialog.h"

#include "core/gobject_ptr.h"
#include "core/text.h"
#include "ui/app_scaffold.h"
#include "ui/neon_button.h"
#include "ui/text_style.h"
#include "ui/theme.h"
#include "ui/title_bar.h"
#include "web/web_page_screen.h"

namespace qel {

std::string statusKey(const Profile& profile) {
    // Lowers ASCII letters only, whatever the locale. GLib allocates the result, so GCharPtr holds
    // it while the returned copy is made.
    GCharPtr lower(g_ascii_strdown(trimText(profile.status.value_or("")).c_str(), -1));
    return lower.get();
}

RenewDialog::Text RenewDialog::text(const Profile& profile) {
    // The trial is tested first, so status and expiry play no part in its text.
    if (profile.trial)
        return Text{"Your free trial has ended",
                    "Thanks for trying TAVRIO! Order your own dedicated node to keep going: your own private server "
                    "and IP, on all your devices.",
                    "Order a node"};
    const std::string status = trimText(profile.status.value_or(""));
    const std::string expiry = trimText(profile.expiry.value_or(""));
    // Compared in lower case, while the title of another state shows the status as it came: "
    // Expired " gives "Service expired", but "On-Hold" gives "Service On-Hold" and, with an
    // expiry, "was paused on".
    const bool expired = statusKey(profile) == "expired";
    const std::string opening =
        expiry.empty() ? "This QEL is not active right now. "
                       : std::string("This QEL ") + (expired ? "expired" : "was paused") + " on " + expiry + ". ";
    return Text{expired ? "Service expired" : "Service " + status,
                opening + "Renew it to switch it back on. Your server and profile stay the same.", "Renew now"};
}

RenewDialog::RenewDialog(Profile profile)
    : Glib::ObjectBase("QelRenewDialog"), Gtk::Box(Gtk::ORIENTATION_VERTICAL), profile_(std::move(profile)) {
    get_style_context()->add_class("neon-renew-dialog");
    set_size_request(340, -1);
    // Reads the member, because the parameter has already been moved from.
    const Text t = text(profile_);

    setStyledText(title_, t.title, TextStyle{.size = 19, .weight = 800, .color = Neon::notConnected});
    setTextGlow(title_, {Glow{Neon::notConnected.withOpacity(0.45), 12}});
    title_.set_xalign(0);
    title_.set_line_wrap(true);
    pack_start(title_, Gtk::PACK_SHRINK);

    setStyledText(body_, t.body, TextStyle{.size = 14, .color = Neon::white});
    body_.set_xalign(0);
    body_.set_line_wrap(true);
    body_.set_max_width_chars(36);
    body_.set_margin_top(12);
    pack_start(body_, Gtk::PACK_SHRINK);

    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    buttons->set_halign(Gtk::ALIGN_END);
    buttons->set_margin_top(22);
    later_ = TitleBar::textButton("Later", Neon::muted, [this] { closeModal(*this); });
    later_->set_valign(Gtk::ALIGN_CENTER);
    buttons->pack_start(*later_, Gtk::PACK_SHRINK);
    main_ = Gtk::manage(new NeonButton(
        t.button, [this] { order(); }, Neon::primary));
    main_->get_accessible()->set_name(t.button);
    buttons->pack_start(*main_, Gtk::PACK_SHRINK);
    pack_start(*buttons, Gtk::PACK_SHRINK);
    show_all();
}

void RenewDialog::order() {
    // The dialog goes first; the page opens over the stack the dialog lay
    // above, which outlives both.
    auto* scaffold = AppScaffold::of(*this);
    // Copied before closing, because profile_ goes away with the dialog.
    const Profile profile = profile_;
    closeModal(*this);
    if (scaffold) openOrder(scaffold->pages(), profile);
}

void showRenew(const Gtk::Widget& context, const Profile& profile) {
    showModal(context, Gtk::manage(new RenewDialog(profile)));
}

OrderPage orderPage(const Profile& profile) {
    const std::string title = profile.trial ? "Order a node" : "Renew your QEL";
    // The service's own value is used only when it starts with a slash. If it is missing, empty or
    // starts otherwise, the path is built from the id: 42 gives /my-account/view-order/42/.
    if (profile.renew && !profile.renew->empty() && profile.renew->front() == '/')
        return OrderPage{title, *profile.renew};
    return OrderPage{title, "/my-account/view-order/" + std::to_string(profile.id) + "/"};
}

void openOrder(const Gtk::Widget& context, const Profile& profile) {
    OrderPage page = orderPage(profile);
    spawn(openWebPage(context, std::move(page.title), std::move(page.path)));
}

}  // namespace qel
