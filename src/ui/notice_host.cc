/*
 * Each notice gets a newly built strip, and three timers carry it along: one adds the fade-in
 * class, one starts the dismissal, one deletes the strip and hides the host. A null notice_ means
 * that nothing is on screen.
 */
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

// The inset is added to the base margin, not to an earlier inset: 56 gives 80, and 0 restores 24.
void NoticeHost::setBottomInset(int pixels) { set_margin_bottom(kMargin + pixels); }

std::string NoticeHost::text() const { return label_ ? std::string(label_->get_text()) : std::string(); }

void NoticeHost::show(const std::string& text, std::int64_t ms) {
    if (notice_) delete notice_;
    notice_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    notice_->get_style_context()->add_class("neon-notice");
    label_ = makeLabel(text, TextStyle{.size = 14, .weight = 500});
    label_->set_line_wrap(true);
    label_->set_max_width_chars(52);
    label_->set_justify(Gtk::JUSTIFY_CENTER);
    notice_->pack_start(*label_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(*notice_, Gtk::PACK_SHRINK);
    notice_->show_all();
    Gtk::Box::show();
    // The class change after the first frame starts the CSS fade-in.
    showTimer_ = Timer(16, [this] {
        if (notice_) notice_->get_style_context()->add_class("shown");
    });
    // A removal still pending from an earlier dismissal would delete the new strip.
    removeTimer_.cancel();
    hideTimer_ = Timer(ms, [this] { dismiss(); });
}

void NoticeHost::dismiss() {
    if (!notice_) return;
    notice_->get_style_context()->remove_class("shown");
    // The strip outlives the fade-out, so text() still returns the notice until this fires.
    removeTimer_ = Timer(kFadeMs, [this] {
        delete notice_;
        notice_ = nullptr;
        label_ = nullptr;
        Gtk::Box::hide();
    });
}

}  // namespace qel
