#pragma once
// A text input of the neon look: a muted caption above a field filled with
// the surface colour, rounded, with a faint cyan border that lights up while
// the field has focus.

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <string>

namespace qel {

class NeonField : public Gtk::Box {
public:
    // secret: the characters are shown as "•".
    explicit NeonField(const std::string& label, bool secret = false);

    Gtk::Entry& entry() { return entry_; }
    std::string text() const { return entry_.get_text(); }
    void setText(const std::string& text) { entry_.set_text(text); }

private:
    Gtk::Label caption_;
    Gtk::Entry entry_;
};

}  // namespace qel
