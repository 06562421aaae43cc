/*
 * Builds GTK widgets for the forms to place, and reports failures in two ways: showErrorLine() on
 * the screen and printFailure() on standard output. No state is kept between calls.
 */
#include "screens/sign_in_form.h"

#include <gtkmm/scrolledwindow.h>

#include "core/diagnostics.h"
#include "ui/neon_field.h"
#include "ui/text_style.h"
#include "ui/theme.h"

namespace qel {

namespace {
constexpr int kColumnWidth = 360;
}  // namespace

Gtk::Widget* scrollingColumn(Gtk::Widget* column) {
    auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->set_vexpand(true);
    scroll->set_hexpand(true);
    // This is a minimum width. With horizontal scrolling off, the page cannot be made narrower
    // than the column.
    column->set_size_request(kColumnWidth, -1);
    column->set_halign(Gtk::ALIGN_CENTER);
    column->set_valign(Gtk::ALIGN_CENTER);
    column->set_margin_top(32);
    column->set_margin_bottom(32);
    scroll->add(*column);
    return scroll;
}

NeonField* formField(const std::string& label, bool secret) {
    auto* field = Gtk::manage(new NeonField(label, secret));
    field->entry().get_accessible()->set_name(label);
    return field;
}

void showErrorLine(Gtk::Label& line, const std::optional<std::string>& text) {
    if (!text) {
        line.hide();
        return;
    }
    setStyledText(line, *text, TextStyle{.size = 13, .color = Neon::notConnected});
    line.show();
}

void printFailure(const std::string& prefix, const std::string& error, const std::string& password) {
    std::string text = error;
    // An empty password is skipped, because it would match everywhere and the loop would never
    // end. The search resumes after the three stars: with the password "*", "a*b" becomes "a***b"
    // and the search goes on at index 4, so the stars are not replaced again.
    if (!password.empty())
        for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at + 3))
            text.replace(at, password.size(), "***");
    printLine(prefix + text);
}

}  // namespace qel
