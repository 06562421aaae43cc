#include "screens/home_shell.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/window.h>

#include "connection/connector.h"
#include "screens/bottom_bar.h"
#include "screens/profiles_screen.h"
#include "service/api.h"
#include "ui/app_resumed.h"
#include "ui/app_scaffold.h"
#include "ui/max_width.h"
#include "ui/page_stack.h"
#include "web/web_tab.h"

namespace qel {

struct HomeShell::LiveRegistration::Entry {
    std::function<void(int)> selectTab;
};

namespace {
// The live shell, owned by the registration that the shell holds.
std::weak_ptr<HomeShell::LiveRegistration::Entry>& liveShell() {
    static std::weak_ptr<HomeShell::LiveRegistration::Entry> live;
    return live;
}

constexpr unsigned kMouseBackButton = 8;
// The tabs' content in a wide window: centred, at most this wide.
constexpr int kMaxContentWidth = 960;

const std::vector<BottomBar::Item>& tabItems() {
    static const std::vector<BottomBar::Item> items{
        {"Home", "shield"}, {"Nodes", "store"}, {"Orders", "receipt-text"}, {"Account", "user"}};
    return items;
}

// Ctrl+1..4 (also from the keypad): the tab's index, else -1.
int tabKey(const GdkEventKey* event, unsigned mods) {
    if (mods != GDK_CONTROL_MASK) return -1;
    if (event->keyval >= GDK_KEY_1 && event->keyval <= GDK_KEY_4) return int(event->keyval - GDK_KEY_1);
    if (event->keyval >= GDK_KEY_KP_1 && event->keyval <= GDK_KEY_KP_4) return int(event->keyval - GDK_KEY_KP_1);
    return -1;
}
}  // namespace

HomeShell::LiveRegistration HomeShell::registerLive(std::function<void(int tab)> selectTab) {
    auto entry = std::make_shared<LiveRegistration::Entry>(LiveRegistration::Entry{std::move(selectTab)});
    liveShell() = entry;
    return LiveRegistration(std::move(entry));
}

HomeShell::HomeShell(std::function<void()> onLogout)
    : Glib::ObjectBase("QelHomeShell"),
      Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      onLogout_(std::move(onLogout)),
      column_(Gtk::ORIENTATION_VERTICAL) {
    get_style_context()->add_class("home-shell");
    // Keys bubble up to the shell from the focused widget inside it; the
    // shell holds the focus itself when none of its widgets has it.
    set_can_focus(true);

    stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    stack_.set_hexpand(true);
    stack_.set_vexpand(true);
    profiles_ = Gtk::manage(new ProfilesScreen([this] { spawn(logoutAll()); }, AppResumed::signal()));
    slots_[0] = profiles_;
    stack_.add(*profiles_);
    for (int k = 0; k < 3; ++k) {
        // A web tab's place until it is first shown.
        slots_[k + 1] = Gtk::manage(new Gtk::Box());
        stack_.add(*slots_[k + 1]);
    }
    auto* limit = Gtk::manage(new MaxWidth(kMaxContentWidth));
    limit->add(stack_);
    column_.pack_start(*limit, Gtk::PACK_EXPAND_WIDGET);
    bar_ = Gtk::manage(new BottomBar(tabItems(), [this](int i) { select(i); }));
    column_.pack_start(*bar_, Gtk::PACK_SHRINK);

    // The mouse's back button pressed anywhere in the shell that nothing
    // else took reaches the event box (an input-only window over the shell).
    events_.set_visible_window(false);
    events_.add_events(Gdk::BUTTON_PRESS_MASK);
    events_.signal_button_press_event().connect([this](GdkEventButton* event) {
        return event->type == GDK_BUTTON_PRESS && event->button == kMouseBackButton && backRequest();
    });
    events_.add(column_);
    pack_start(events_, Gtk::PACK_EXPAND_WIDGET);
    show_all_children();
    redraw();

    live_ = registerLive([this](int tab) { select(tab); });
}

HomeShell::~HomeShell() = default;

bool HomeShell::hasLiveShell() { return !liveShell().expired(); }

void HomeShell::showTab(const Gtk::Widget& context) {
    // Closing the pages may destroy the caller's page, and `context` with it.
    if (auto* pages = PageStack::of(context)) pages->closeAboveFirst();
    if (auto live = liveShell().lock()) {
        auto select = live->selectTab;  // the selection may end the registration
        select(kNodesTab);
    }
}

std::set<int> HomeShell::visited() const {
    std::set<int> made;
    for (int k = 0; k < 3; ++k)
        if (webTabs_[k]) made.insert(k);
    return made;
}

void HomeShell::select(int i) {
    if (i < 0 || i >= kTabCount) return;
    if (i == kHomeTab && index_ != kHomeTab) Api::refreshProfiles();
    if (i > kHomeTab) {
        if (auto* tab = webTabs_[i - 1])
            spawn(tab->resetToHome());
        else
            makeWebTab(i - 1);
    }
    index_ = i;
    redraw();
    takeFocus();
}

WebTab* HomeShell::makeWebTab(int k) {
    auto* tab = Gtk::manage(new WebTab(WebTabOptions{
        .path = kWebPaths[k],
        .onBack = [this] { spawn(back()); },
        .onLogout = [this] { spawn(signOutFromPage()); },
    }));
    webTabs_[k] = tab;
    // The placeholder goes; the tab takes its place in the stack's order.
    stack_.remove(*slots_[k + 1]);
    delete slots_[k + 1];
    slots_[k + 1] = tab;
    stack_.add(*tab);
    stack_.child_property_position(*tab) = k + 1;
    tab->show();
    return tab;
}

Task<void> HomeShell::back() {
    if (index_ == kHomeTab) co_return;
    const auto alive = lifetime_.token();
    bool wentBack = false;
    if (auto* tab = webTabs_[index_ - 1]) {
        auto going = tab->goBackIfPossible();
        wentBack = co_await alive.bind(std::move(going));
    }
    if (wentBack) co_return;
    Api::refreshProfiles();
    index_ = kHomeTab;
    redraw();
    takeFocus();
}

Task<void> HomeShell::logoutAll() {
    if (loggingOut_) co_return;
    loggingOut_ = true;
    const auto alive = lifetime_.token();
    for (int k = 0; k < 3; ++k) {
        auto* tab = webTabs_[k];
        if (!tab) continue;
        auto clearing = tab->clearSession();
        co_await alive.bind(std::move(clearing));
    }
    auto forgetting = WebTab::forgetServiceSite();
    co_await alive.bind(std::move(forgetting));
    auto done = onLogout_;  // it replaces the shell
    if (done) done();
}

Task<void> HomeShell::signOutFromPage() {
    const auto alive = lifetime_.token();
    Connector::disconnect();
    auto forgetting = Api::logout();
    co_await alive.bind(std::move(forgetting));
    co_await alive.bind(logoutAll());
}

bool HomeShell::backRequest() {
    if (index_ == kHomeTab) return false;
    spawn(back());
    return true;
}

bool HomeShell::on_key_press_event(GdkEventKey* event) {
    const unsigned mods = event->state & gtk_accelerator_get_default_mod_mask();
    // Keys meant for the Home tab (F5, Ctrl+R) while the shell itself holds the focus.
    if (index_ == kHomeTab && has_focus() && profiles_->event(reinterpret_cast<GdkEvent*>(event))) return true;
    if (const int tab = tabKey(event, mods); tab >= 0) {
        select(tab);
        return true;
    }
    const bool escape = event->keyval == GDK_KEY_Escape && mods == 0;
    const bool altLeft = (event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_KP_Left) && mods == GDK_MOD1_MASK;
    if ((escape || altLeft) && backRequest()) return true;
    return Gtk::Box::on_key_press_event(event);
}

bool HomeShell::on_focus(Gtk::DirectionType direction) {
    // Tab moves through the shown tab and the bar and goes round past the
    // last control: the shell holds the focus only when given it (on show).
    return column_.child_focus(direction);
}

void HomeShell::on_map() {
    Gtk::Box::on_map();
    // Notices rise above the tab bar while the shell shows.
    if (auto* scaffold = AppScaffold::of(*this)) scaffold->notices().setBottomInset(BottomBar::kHeight);
    takeFocus();
}

void HomeShell::on_unmap() {
    if (auto* scaffold = AppScaffold::of(*this)) scaffold->notices().setBottomInset(0);
    Gtk::Box::on_unmap();
}

void HomeShell::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
    Gtk::Box::on_hierarchy_changed(previousToplevel);
    AppResumed::watchToplevelOf(*this);
}

void HomeShell::takeFocus() {
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (!window || !get_mapped()) return;
    auto* focus = window->get_focus();
    if (focus && (focus == this || focus->is_ancestor(*this)) && focus->is_visible() && focus->get_mapped()) return;
    grab_focus();
}

void HomeShell::redraw() {
    stack_.set_visible_child(*slots_[index_]);
    bar_->setCurrent(index_);
}

}  // namespace qel
