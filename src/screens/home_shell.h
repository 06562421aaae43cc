#pragma once
// The home shell, and the way to its Nodes tab from screens outside it (the
// empty profiles list, the trial picker opened over the shell). The shell
// registers itself as the live one while it exists; showTab reaches it
// through that registration, so callers need no reference to the shell, and
// does the first half of its work when no shell exists.

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/stack.h>
#include <gtkmm/widget.h>

#include <array>
#include <functional>
#include <memory>
#include <set>

#include "core/lifetime.h"
#include "core/task.h"

namespace qel {

class BottomBar;
class ProfilesScreen;
class WebTab;

// The signed-in user's main screen: four tabs along the bottom edge. Home
// is the profiles screen; Nodes, Orders and Account are web tabs, each made
// the first time it is shown and then kept alive with its page while other
// tabs are shown. The shell owns back navigation (Escape, Alt+Left, the
// mouse's back button) and the sign-out of everything.
//
// onLogout: run once the shell has signed out of everything; the gate shows
// the sign-in screen again.
class HomeShell : public Gtk::Box {
public:
    explicit HomeShell(std::function<void()> onLogout);
    ~HomeShell() override;

    static constexpr int kHomeTab = 0;
    static constexpr int kTabCount = 4;
    // The site paths of web tab 0, 1 and 2 (tabs 1, 2 and 3).
    static constexpr const char* kWebPaths[] = {"/nodes/", "/my-account/orders/", "/my-account/edit-account/"};

    // Shows tab i (0..3): to Home from another tab refreshes the profiles;
    // a web tab that exists is asked back to its own page (also when it is
    // shown already); a web tab shown for the first time is made.
    void select(int i);
    // One step back: nothing on Home; on a web tab its page goes back when
    // it has history, else the shell returns Home and refreshes the profiles.
    Task<void> back();
    // The shell's part of every sign-out, once: the web tabs' cookies, one
    // tab after the other, then the site's data, then onLogout. The token and
    // the connection are the caller's business.
    Task<void> logoutAll();

    int index() const { return index_; }
    bool loggingOut() const { return loggingOut_; }
    // The web tabs (0..2) that have been shown and therefore exist.
    std::set<int> visited() const;
    // Web tab k (0..2), or none before it was first shown.
    WebTab* webTab(int k) const { return webTabs_.at(k); }
    ProfilesScreen& profiles() { return *profiles_; }
    BottomBar& bottomBar() { return *bar_; }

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

protected:
    bool on_key_press_event(GdkEventKey* event) override;
    bool on_focus(Gtk::DirectionType direction) override;
    void on_map() override;
    void on_unmap() override;
    void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

private:
    // The web tabs' sign-out: the page signed the user out of the site.
    Task<void> signOutFromPage();
    // The platform's back request (keys, the mouse's back button): refused
    // on Home, where it goes on to the window; elsewhere it runs back().
    bool backRequest();
    WebTab* makeWebTab(int k);
    void redraw();
    // Puts the keyboard focus in the shell unless it is there already.
    void takeFocus();

    std::function<void()> onLogout_;
    int index_ = kHomeTab;
    bool loggingOut_ = false;
    ProfilesScreen* profiles_ = nullptr;
    std::array<WebTab*, 3> webTabs_{};
    std::array<Gtk::Widget*, kTabCount> slots_{};
    Gtk::EventBox events_;
    Gtk::Box column_;
    Gtk::Stack stack_;
    BottomBar* bar_ = nullptr;
    LiveRegistration live_;
    Lifetime lifetime_;
};

}  // namespace qel
