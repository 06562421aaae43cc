#pragma once
// Where a VPN server is: its flag, its country and its city. A place the
// service sent with the profile shows at once; otherwise the place is looked
// up (Geo::lookup), "Locating..." shows meanwhile, and two more lookups
// follow after 5 and 20 seconds before the fallback text (the profile's
// name) takes the country's place.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/future.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "service/geo_info.h"

namespace qel {

class FlagBadge;

class GeoPlace : public Gtk::Box {
public:
    struct Inputs {
        std::string ip;              // the server as the profile names it, handed to the lookup unchanged
        std::optional<GeoInfo> geo;  // a place known from the service: no lookup
        std::string fallback;        // shown in place of the country when no place is known
        int flagWidth = 40;          // 40 on the connect card, 64 on the statistics screen
        bool large = false;          // larger text and spacing
    };

    explicit GeoPlace(Inputs inputs);

    // The inputs changed (the screen that holds the view was rebuilt). A new
    // server or a place with another country code starts over: the pending
    // retry is dropped, the count goes back to 0 and a lookup starts.
    void update(Inputs inputs);

    // What the view shows, for tests and screens.
    std::string countryText() const { return country_.get_text(); }
    std::optional<std::string> cityText() const;
    std::optional<std::string> flagCode() const;
    bool locating() const { return locating_; }
    int retries() const { return retries_; }
    bool retryPending() const { return retryTimer_.active(); }

    // The pauses before the second and the third lookup.
    static constexpr std::int64_t kFirstRetryMs = 5000;
    static constexpr std::int64_t kSecondRetryMs = 20000;

    // Tests replace the lookup (nothing restores Geo::lookup).
    using Lookup = std::function<Task<std::optional<GeoInfo>>(std::string)>;
    static void setLookupForTests(Lookup lookup);

private:
    void lookUp();
    void refresh();
    void showPlace(const std::optional<GeoInfo>& info, bool locating);
    void onLookupDone(const std::string& ip, const Future<std::optional<GeoInfo>>& lookup);

    Inputs in_;
    // The current lookup: its eventual place, or none before the first.
    std::optional<Future<std::optional<GeoInfo>>> lookup_;
    Timer retryTimer_;
    int retries_ = 0;
    bool locating_ = false;
    Lifetime lifetime_;

    FlagBadge* flag_;
    Gtk::Box text_;
    Gtk::Label country_;
    Gtk::Label city_;
};

}  // namespace qel
