#pragma once
// The parts that the sign-in and account-creation screens share: the
// scrolling, centred column, labelled inputs, the error line and the
// diagnostic line of a failed request.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <optional>
#include <string>

namespace qel {

class NeonField;

// A page that scrolls as a whole and centres `column` (a managed widget)
// vertically when there is room.
Gtk::Widget* scrollingColumn(Gtk::Widget* column);

// A text input whose accessible name is its label.
NeonField* formField(const std::string& label, bool secret = false);

// The error line under the inputs, in the error colour; hidden while `text` is none.
void showErrorLine(Gtk::Label& line, const std::optional<std::string>& text);

// Prints "<prefix><error>" on standard output, with every occurrence of the
// password in the error text hidden: the line never carries it.
void printFailure(const std::string& prefix, const std::string& error, const std::string& password);

}  // namespace qel
