/*
 * Takes the command line over from GApplication: the arguments are copied, the application is
 * registered, and activation passes them to the callback given at creation.
 */
#include "qel_application.h"

#include <glib.h>

#include "core/diagnostics.h"
#include "core/gobject_ptr.h"

namespace qel {

Glib::RefPtr<QelApplication> QelApplication::create(
    std::function<void(QelApplication&, const std::vector<std::string>&)> onActivate) {
    g_set_prgname(id);
    return Glib::RefPtr<QelApplication>(new QelApplication(std::move(onActivate)));
}

QelApplication::QelApplication(std::function<void(QelApplication&, const std::vector<std::string>&)> onActivate)
    : Gtk::Application(id, Gio::APPLICATION_NON_UNIQUE), onActivate_(std::move(onActivate)) {}

bool QelApplication::local_command_line_vfunc(char**& arguments, int& exitStatus) {
    entryArguments_.clear();
    // Skips the program name: "qel", "a" leaves just "a". A null or empty array leaves nothing.
    for (char** arg = arguments && arguments[0] ? arguments + 1 : arguments; arg && *arg; ++arg)
        entryArguments_.emplace_back(*arg);

    GError* error = nullptr;
    if (g_application_register(G_APPLICATION(gobj()), nullptr, &error)) {
        activate();
        exitStatus = 0;
    } else {
        // Owns the GError, which is freed once its message is printed.
        GErrorPtr failure(error);
        printProblem(std::string("Failed to register: ") + failure->message);
        exitStatus = 1;
    }
    // Handled here: the base class does nothing more with the arguments.
    return true;
}

void QelApplication::on_activate() {
    // The base class's activation runs first, then the callback that builds the window.
    Gtk::Application::on_activate();
    onActivate_(*this, entryArguments_);
}

}  // namespace qel
