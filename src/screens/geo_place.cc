#include "screens/geo_place.h"

#include "screens/flag_badge.h"
#include "geo/geo.h"
#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

namespace {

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
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), _in(std::move(inputs)), _text(Gtk::ORIENTATION_VERTICAL) {
    get_style_context()->add_class("geo-place");
    _flag = Gtk::manage(new FlagBadge(std::nullopt, _in.flagWidth));
    pack_start(*_flag, Gtk::PACK_SHRINK);
    _text.set_valign(Gtk::ALIGN_CENTER);
    _text.set_spacing(2);
    for (auto* label : {&_country, &_city}) {
        label->set_halign(Gtk::ALIGN_START);
        label->set_xalign(0);
        label->set_ellipsize(Pango::ELLIPSIZE_END);
        label->set_single_line_mode(true);
        _text.pack_start(*label, Gtk::PACK_SHRINK);
    }
    _city.set_no_show_all(true);
    pack_start(_text, Gtk::PACK_EXPAND_WIDGET);
    _flag->show();
    _country.show();
    _text.show();
    _start();
    _show();
}

void GeoPlace::update(Inputs inputs) {
    const bool same = inputs.ip == _in.ip && codeOf(inputs.geo) == codeOf(_in.geo);
    _in = std::move(inputs);
    if (!same) {
        _retryTimer.cancel();
        _retries = 0;
        _start();
    }
    _show();
}

void GeoPlace::_start() {
    if (_in.geo) {
        Future<std::optional<GeoInfo>> known;
        known.resolve(_in.geo);
        _lookup = known;
        return;
    }
    auto lookup = startLookup(_in.ip);
    _lookup = lookup;
    lookup.then([this, alive = _lifetime.token(), ip = _in.ip, lookup] {
        if (alive) _onLookupDone(ip, lookup);
    });
}

void GeoPlace::_onLookupDone(const std::string& ip, const Future<std::optional<GeoInfo>>& lookup) {
    std::optional<GeoInfo> found;
    if (!lookup.failed()) found = lookup.get();
    if (!found && ip == _in.ip && _retries < 2) {
        _retryTimer.cancel();
        ++_retries;
        _retryTimer = Timer(_retries == 1 ? kFirstRetryMs : kSecondRetryMs, [this] {
            _start();
            _show();
        });
    }
    _show();
}

void GeoPlace::_show() {
    if (_in.geo) {
        _place(_in.geo, false);
        return;
    }
    std::optional<GeoInfo> found;
    bool locating = true;
    if (_lookup && _lookup->done()) {
        if (!_lookup->failed()) found = _lookup->get();
        locating = !found && _retryTimer.active();
    }
    _place(found, locating);
}

void GeoPlace::_place(const std::optional<GeoInfo>& info, bool locating) {
    _locating = !info && locating;
    set_spacing(_in.large ? 14 : 10);
    _flag->setWidth(_in.flagWidth);
    _flag->setCode(info ? std::optional<std::string>(info->code) : std::nullopt);

    _country.set_text(info ? info->country : locating ? "Locating..." : _in.fallback);
    styleLabel(_country, TextStyle{.size = _in.large ? 18.0 : 15.0, .weight = 700});
    const bool city = info && !info->city.empty();
    _city.set_text(city ? info->city : "");
    styleLabel(_city, TextStyle{.size = _in.large ? 14.0 : 12.0, .color = Neon::muted});
    _city.set_visible(city);
}

std::optional<std::string> GeoPlace::cityText() const {
    if (!_city.get_visible()) return std::nullopt;
    return std::string(_city.get_text());
}

std::optional<std::string> GeoPlace::flagCode() const {
    // The badge's code as shown (none: the globe of an unknown place).
    if (!_lookup && !_in.geo) return std::nullopt;
    if (_in.geo) return _in.geo->code;
    if (_lookup->done() && !_lookup->failed() && _lookup->get()) return _lookup->get()->code;
    return std::nullopt;
}

}  // namespace qel
