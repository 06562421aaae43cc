#pragma once
// The Home tab: the account's nodes, one connect card each, kept fresh
// without user action (a load at start, a silent re-load every minute, and a
// burst of silent re-checks when the service client says the nodes may have
// changed or the application comes back). An account without nodes is
// invited to a free trial or a premium node. The title bar carries the
// manual refresh and "Log out", which signs out of the whole application.
//
// A load that is asked for while another is in flight is dropped, never
// queued: the poll, the re-checks, the refresh button, F5 / Ctrl+R and the
// pull-down at the top of the list all collapse into the one in flight.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>
#include <sigc++/signal.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/lifetime.h"
#include "core/observable.h"
#include "core/periodic_timer.h"
#include "core/task.h"
#include "service/profile.h"

namespace qel {

class MiniConnectCard;
class NeonButton;
class NeonSpinner;
class TitleBar;

class ProfilesScreen : public Gtk::Box {
public:
    // onLogout: the end of a sign-out, after the connection was told to stop
    // and the token is gone. resumed: emitted when the application comes
    // back to the foreground; the screen answers with a burst of re-checks.
    explicit ProfilesScreen(std::function<void()> onLogout, sigc::signal<void()> resumed = {});

    static constexpr std::int64_t kPollMs = 60'000;
    // The re-checks of a burst after its immediate load, each counted from the start of the burst.
    static constexpr std::int64_t kCheckDelaysMs[] = {6'000, 15'000, 30'000, 60'000};
    static constexpr const char* kNetworkError = "Network error. Pull down or tap refresh to try again.";

    // Fetches the list; completes when the fetch and its handling are over.
    Task<void> load(bool silent = false);
    // What decides whether a fresh list differs from the shown one: per
    // profile "id|status|expiry|trial|hash of ovpn", joined with ";".
    static std::string signature(const std::vector<Profile>& profiles);
    // A burst: one silent load now and one at each of kCheckDelaysMs,
    // replacing what is left of an earlier burst.
    void checkSoon();
    // Opens the trial picker above the shell; afterwards the nodes may have changed.
    Task<void> startTrial();
    // Stops the connection (not waited for), forgets the token, then onLogout.
    Task<void> logout();
    // load() with the pull-down indicator shown until it ends (the pull at
    // the top of the list, F5 and Ctrl+R).
    Task<void> pullRefresh();

    // What the main area shows.
    enum class Body { Busy, Empty, List, Error };
    Body shownBody() const { return shown_; }
    const std::optional<std::vector<Profile>>& profiles() const { return profiles_; }
    const std::optional<std::string>& error() const { return error_; }
    bool loading() const { return loading_; }
    bool pulling() const;
    std::vector<MiniConnectCard*> cards() const { return cards_; }
    Gtk::Button& refreshButton() { return *refresh_; }
    Gtk::Button& logoutButton() { return *logout_; }
    // Opens the preferences over the screen.
    Gtk::Button& settingsButton() { return *settings_; }
    // The empty account's actions; none unless that card shows.
    NeonButton* trialButton() const { return trial_; }
    NeonButton* premiumButton() const { return premium_; }
    Gtk::ScrolledWindow& scroller() { return scroll_; }
    TitleBar& titleBar() { return *bar_; }

protected:
    bool on_key_press_event(GdkEventKey* event) override;

private:
    // Redraws the main area for the current state; the cards stay while the
    // list they show does.
    void body();
    Gtk::Widget* emptyCard();
    Gtk::Widget* list();
    Gtk::Widget* errorText();
    void onEdgeOvershot(Gtk::PositionType edge);
    bool onScroll(GdkEventScroll* event);
    // The settings page over this screen, told of the program's tray.
    void showSettings();

    std::function<void()> onLogout_;
    std::optional<std::vector<Profile>> profiles_;
    std::optional<std::string> error_;
    bool loading_ = false;
    PeriodicTimer poll_;
    std::vector<Timer> checks_;
    // The sign-out that a refused token starts once the current update is over.
    Timer signOut_;

    TitleBar* bar_;
    Gtk::Button* refresh_;
    Gtk::Button* logout_;
    Gtk::Button* settings_;
    NeonSpinner* pullIndicator_;
    Gtk::ScrolledWindow scroll_;
    Gtk::Box content_;
    Body shown_ = Body::Busy;
    Gtk::Widget* shownWidget_ = nullptr;
    std::vector<Profile> shownList_;
    std::vector<MiniConnectCard*> cards_;
    NeonButton* trial_ = nullptr;
    NeonButton* premium_ = nullptr;
    Subscription onChanged_;
    // The tray as the settings page sees it outside the program's view.
    Observable<bool> noTray_{false};
    Lifetime lifetime_;
};

}  // namespace qel
