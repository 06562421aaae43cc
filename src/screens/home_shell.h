#pragma once
// The way from screens outside the home shell (the empty profiles list, the
// trial picker opened over the shell) to the shop's Nodes tab. The shell
// registers itself as the live one while it is on screen; showTab reaches it
// through that registration, so callers need no reference to the shell, and
// does the first half of its work when no shell exists.

#include <gtkmm/box.h>
#include <gtkmm/widget.h>

#include <functional>
#include <memory>

namespace qel {

class ProfilesScreen;

// The signed-in user's main screen. onLogout: run once the shell has signed
// out of everything; the gate shows the sign-in screen again.
class HomeShell : public Gtk::Box {
public:
    explicit HomeShell(std::function<void()> onLogout);
    ~HomeShell() override;

    ProfilesScreen& profiles() { return *profiles_; }

    // The Nodes tab's number.
    static constexpr int kNodesTab = 1;

    // Closes every page above the first page of the window's page stack (the
    // pages stacked on the shell), without results; then, when a shell is
    // live, selects its Nodes tab. `context` is any widget of the calling
    // screen; it may be gone when this returns.
    static void showTab(const Gtk::Widget& context);

    // A shell's registration as the live one, held while the shell is on
    // screen: making it replaces any earlier registration; dropping it
    // clears the live shell only while that is still this registration.
    class LiveRegistration {
    public:
        LiveRegistration() = default;
        struct Entry;

    private:
        friend class HomeShell;
        // The only owner of the entry: the live reference is a weak one, so
        // it lapses with the registration that set it and with no other.
        explicit LiveRegistration(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        std::shared_ptr<Entry> entry_;
    };

    // selectTab: the shell's ordinary tab selection (the same steps as a tap
    // on the tab's button).
    [[nodiscard]] static LiveRegistration registerLive(std::function<void(int tab)> selectTab);
    static bool hasLiveShell();

private:
    std::function<void()> onLogout_;
    ProfilesScreen* profiles_ = nullptr;
};

}  // namespace qel
