#include "ui/notice_host.h"

#include "ui/text_style.h"

namespace qel {

namespace {
constexpr int kMargin = 24;
constexpr std::int64_t kFadeMs = 220;
}  // namespace

NoticeHost::NoticeHost() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_END);
    set_margin_bottom(kMargin);
    set_margin_start(16);
    set_margin_end(16);
    set_no_show_all(true);
}

void NoticeHost::setBottomInset(int pixels) { set_margin_bottom(kMargin + pixels); }

std::string NoticeHost::text() const { return _label ? std::string(_label->get_text()) : std::string(); }

void NoticeHost::show(const std::string& text, std::int64_t ms) {
    if (_notice) delete _notice;
    _notice = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    _notice->get_style_context()->add_class("neon-notice");
    _label = makeLabel(text, TextStyle{.size = 14, .weight = 500});
    _label->set_line_wrap(true);
    _label->set_max_width_chars(52);
    _label->set_justify(Gtk::JUSTIFY_CENTER);
    _notice->pack_start(*_label, Gtk::PACK_EXPAND_WIDGET);
    pack_start(*_notice, Gtk::PACK_SHRINK);
    _notice->show_all();
    Gtk::Box::show();
    // The class change after the first frame starts the CSS fade-in.
    _showTimer = Timer(16, [this] {
        if (_notice) _notice->get_style_context()->add_class("shown");
    });
    _removeTimer.cancel();
    _hideTimer = Timer(ms, [this] { dismiss(); });
}

void NoticeHost::dismiss() {
    if (!_notice) return;
    _notice->get_style_context()->remove_class("shown");
    _removeTimer = Timer(kFadeMs, [this] {
        delete _notice;
        _notice = nullptr;
        _label = nullptr;
        Gtk::Box::hide();
    });
}

}  // namespace qel
