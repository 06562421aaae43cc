#pragma once
// The page on which a user without a node chooses where the free trial node
// is set up. It loads the trial offer, shows the locations as a grid of
// tiles, and a tap on one starts the trial there; the page then closes with
// the name of the place (a std::string result on its page stack). When the
// service has no trial endpoint the page gives way to the site's trial page.
//
//   auto place = co_await pages.pushFor<std::string>(Gtk::manage(new TrialPickerScreen()));

#include <gtkmm/box.h>

#include <optional>
#include <string>
#include <vector>

#include "core/lifetime.h"
#include "core/task.h"
#include "service/trial_offer.h"

namespace qel {

class NeonButton;
class TitleBar;
class TrialGrid;
class TrialTile;

class TrialPickerScreen : public Gtk::Box {
public:
    TrialPickerScreen();

    // Fetches the offer (on start and on "Retry"): the busy indicator shows
    // until it arrives.
    Task<void> load();
    // Starts the trial node at a location; nothing while another one starts.
    void pick(const TrialLocation& location);

    // What the page shows.
    enum class Body { Busy, Error, Used, Empty, Grid };
    Body shownBody() const { return shown_; }
    const std::optional<TrialOffer>& offer() const { return offer_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<std::string>& picking() const { return picking_; }
    // The text and button of a message view; none when no message shows.
    std::string messageText() const;
    NeonButton* messageButton() const { return messageButton_; }
    TrialGrid* grid() const { return grid_; }
    std::vector<TrialTile*> tiles() const;
    TitleBar& titleBar() { return *bar_; }

private:
    // Shows a failed start as a notice; the grid reacts to taps again.
    void fail(const std::string& message);
    Task<void> startTrial(TrialLocation location);
    // Redraws the content for the current state.
    void body();
    Gtk::Widget* message(const std::string& text, NeonButton* button);
    Gtk::Widget* locations();
    void updateTiles();

    std::optional<TrialOffer> offer_;
    std::optional<std::string> error_;
    std::optional<std::string> picking_;

    TitleBar* bar_;
    Gtk::Box content_;
    Body shown_ = Body::Busy;
    Gtk::Widget* shownWidget_ = nullptr;
    std::string messageText_;
    NeonButton* messageButton_ = nullptr;
    TrialGrid* grid_ = nullptr;
    Lifetime lifetime_;
};

}  // namespace qel
