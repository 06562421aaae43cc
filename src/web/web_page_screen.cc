/*
 * Shows one page of the service's site over the page stack around a widget: openWebPage pushes the
 * screen, stays suspended until it is closed, and only then refreshes the profiles.
 */
#include "web/web_page_screen.h"

#include "service/api.h"
#include "ui/page_stack.h"
#include "ui/title_bar.h"
#include "web/web_tab.h"

namespace qel {

WebPageScreen::WebPageScreen(std::string title, std::string path)
    : Glib::ObjectBase("QelWebPageScreen"), Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    pack_start(*Gtk::manage(new TitleBar(title)), Gtk::PACK_SHRINK);
    tab_ = Gtk::manage(new WebTab(WebTabOptions{
        .path = std::move(path),
        .onBack =
            [this] {
                if (auto* stack = PageStack::of(*this)) stack->close(*this);
            },
        .onLogout = {},
    }));
    pack_start(*tab_, Gtk::PACK_EXPAND_WIDGET);
    show_all();
}

Task<void> openWebPage(const Gtk::Widget& context, std::string title, std::string path) {
    auto* stack = PageStack::of(context);
    // Outside a page stack nothing is shown and the task completes at once, without a refresh of
    // the profiles.
    if (!stack) co_return;
    auto closed = stack->push(Gtk::manage(new WebPageScreen(std::move(title), std::move(path))));
    co_await closed;
    Api::refreshProfiles();
}

}  // namespace qel
