#include "screens/home_shell.h"

#include "screens/profiles_screen.h"
#include "ui/page_stack.h"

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
}  // namespace

HomeShell::LiveRegistration HomeShell::registerLive(std::function<void(int tab)> selectTab) {
    auto entry = std::make_shared<LiveRegistration::Entry>(LiveRegistration::Entry{std::move(selectTab)});
    liveShell() = entry;
    return LiveRegistration(std::move(entry));
}

HomeShell::HomeShell(std::function<void()> onLogout)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), onLogout_(std::move(onLogout)) {
    profiles_ = Gtk::manage(new ProfilesScreen([this] { onLogout_(); }));
    pack_start(*profiles_, Gtk::PACK_EXPAND_WIDGET);
    show_all_children();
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

}  // namespace qel
