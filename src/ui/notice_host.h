#pragma once
// Transient notices at the bottom of the window: one short text at a time in
// a dark rounded strip that fades in, stays a few seconds and fades out. A
// new notice replaces the one shown.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <cstdint>
#include <string>

#include "core/clock.h"

namespace qel {

class NoticeHost : public Gtk::Box {
public:
    NoticeHost();

    // How long a notice stays when the caller gives no time.
    static constexpr std::int64_t kDefaultMs = 4000;

    void show(const std::string& text, std::int64_t ms = kDefaultMs);
    // The notice on screen, "" when none.
    std::string text() const;
    // Room to keep free under the notices (for a bottom bar).
    void setBottomInset(int pixels);

private:
    void dismiss();

    Gtk::Box* notice_ = nullptr;
    Gtk::Label* label_ = nullptr;
    Timer showTimer_;
    Timer hideTimer_;
    Timer removeTimer_;
};

}  // namespace qel
