/*
 * Shows where an IP address is: flag, country and, if known, city. A place given in the inputs is
 * used as it is; otherwise a lookup runs and is repeated up to twice when it finds nothing. The
 * state lives in the inputs, the latest lookup and the retry timer, and refresh() derives the
 * whole display from these three, so it is called after each change to them.
 */
#include "screens/geo_place.h"

#include "geo/geo.h"
#include "screens/flag_badge.h"
#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

namespace {

// When set, this function answers in place of Geo::lookup, for every GeoPlace.
GeoPlace::Lookup& lookupFunction() {
    static GeoPlace::Lookup lookup;
    return lookup;
}

Future<std::optional<GeoInfo>> startLookup(const std::string& ip) {
    if (auto& fake = lookupFunction()) return share(fake(ip));
    return share(Geo::lookup(ip));
}

std::optional<std::string> codeOf(const std::optional<GeoInfo>& geo) {
    return geo ? std::optional<std::string>(geo->code) : std::nullopt;
}

}  // namespace

void GeoPlace::setLookupForTests(Lookup lookup) { lookupFunction() = std::move(lookup); }

GeoPlace::GeoPlace(Inputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), in_(std::move(inputs)), text_(Gtk::ORIENTATION_VERTICAL) {
    get_style_context()->add_class("geo-place");
    flag_ = Gtk::manage(new FlagBadge(std::nullopt, in_.flagWidth));
    pack_start(*flag_, Gtk::PACK_SHRINK);
    text_.set_valign(Gtk::ALIGN_CENTER);
    text_.set_spacing(2);
    for (auto* label : {&country_, &city_}) {
        label->set_halign(Gtk::ALIGN_START);
        label->set_xalign(0);
        label->set_ellipsize(Pango::ELLIPSIZE_END);
        label->set_single_line_mode(true);
        text_.pack_start(*label, Gtk::PACK_SHRINK);
    }
    // Keeps a show_all() from a parent from revealing an empty city line; showPlace() decides its
    // visibility.
    city_.set_no_show_all(true);
    pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
    flag_->show();
    country_.show();
    text_.show();
    lookUp();
    refresh();
}

void GeoPlace::update(Inputs inputs) {
    // Only a new address or country code restarts the search and its retries. A change of city or
    // size alone is picked up by refresh().
    const bool same = inputs.ip == in_.ip && codeOf(inputs.geo) == codeOf(in_.geo);
    in_ = std::move(inputs);
    if (!same) {
        retryTimer_.cancel();
        retries_ = 0;
        lookUp();
    }
    refresh();
}

void GeoPlace::lookUp() {
    if (in_.geo) {
        Future<std::optional<GeoInfo>> known;
        known.resolve(in_.geo);
        lookup_ = known;
        return;
    }
    auto lookup = startLookup(in_.ip);
    lookup_ = lookup;
    // The address travels with the callback, because update() may have changed in_ by the time the
    // answer comes.
    lookup.then([this, alive = lifetime_.token(), ip = in_.ip, lookup] {
        if (alive) onLookupDone(ip, lookup);
    });
}

void GeoPlace::onLookupDone(const std::string& ip, const Future<std::optional<GeoInfo>>& lookup) {
    std::optional<GeoInfo> found;
    if (!lookup.failed()) found = lookup.get();
    // An answer for an earlier address starts no retry. With retries_ going 0, 1, 2, an address
    // gets at most three lookups, the last two after kFirstRetryMs and kSecondRetryMs.
    if (!found && ip == in_.ip && retries_ < 2) {
        retryTimer_.cancel();
        ++retries_;
        retryTimer_ = Timer(retries_ == 1 ? kFirstRetryMs : kSecondRetryMs, [this] {
            lookUp();
            refresh();
        });
    }
    // Must follow the timer's start: refresh() asks whether it is active to tell waiting from
    // giving up.
    refresh();
}

void GeoPlace::refresh() {
    if (in_.geo) {
        showPlace(in_.geo, false);
        return;
    }
    std::optional<GeoInfo> found;
    bool locating = true;
    if (lookup_ && lookup_->done()) {
        if (!lookup_->failed()) found = lookup_->get();
        // With an empty answer the text stays "Locating..." while a retry is due; after the last
        // one the fallback appears.
        locating = !found && retryTimer_.active();
    }
    showPlace(found, locating);
}

void GeoPlace::showPlace(const std::optional<GeoInfo>& info, bool locating) {
    locating_ = !info && locating;
    set_spacing(in_.large ? 14 : 10);
    flag_->setWidth(in_.flagWidth);
    flag_->setCode(info ? std::optional<std::string>(info->code) : std::nullopt);

    country_.set_text(info ? info->country : locating ? "Locating..." : in_.fallback);
    styleLabel(country_, TextStyle{.size = in_.large ? 18.0 : 15.0, .weight = 700});
    const bool city = info && !info->city.empty();
    city_.set_text(city ? info->city : "");
    styleLabel(city_, TextStyle{.size = in_.large ? 14.0 : 12.0, .color = Neon::muted});
    city_.set_visible(city);
}

std::optional<std::string> GeoPlace::cityText() const {
    if (!city_.get_visible()) return std::nullopt;
    return std::string(city_.get_text());
}

std::optional<std::string> GeoPlace::flagCode() const {
    // The badge's code as shown (none: the globe of an unknown place).
    if (!lookup_ && !in_.geo) return std::nullopt;
    // Same precedence as refresh(): the given place first, then a finished lookup that found one.
    if (in_.geo) return in_.geo->code;
    if (lookup_->done() && !lookup_->failed() && lookup_->get()) return lookup_->get()->code;
    return std::nullopt;
}

}  // namespace qel
