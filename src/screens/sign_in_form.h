#pragma once
// The parts that the sign-in and account-creation screens share: the
// scrolling, centred column, labelled inputs, the error line and the
// diagnostic line of a failed request.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <optional>
#include <string>
#include <utility>

#include "core/task.h"
#include "service/api_error.h"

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

// The request, whose failures other than ApiException are printed with
// printFailure when they happen, whether or not the screen is still shown to
// hear of them; the failure then goes on to the screen.
template <typename T>
Task<T> printingFailures(Task<T> request, std::string prefix, std::string password) {
    try {
        co_return co_await std::move(request);
    } catch (const ApiException&) {
        throw;
    } catch (const std::exception& e) {
        printFailure(prefix, e.what(), password);
        throw;
    }
}

}  // namespace qel
