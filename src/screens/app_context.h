#pragma once
// What the program builds once and every screen reaches: the connection
// controller and whether a tray host shows the program's status icon. The
// runner owns one for the life of the program and hands it to the root view
// (QelApp); a screen finds it from any widget inside that view, as a page
// finds its PageStack. Tests build their own.

#include <gtkmm/widget.h>

#include "connection/connection_controller.h"
#include "core/observable.h"

namespace qel {

struct AppContext {
    explicit AppContext(ConnectionController::EngineFactory engines = createEngine) : connection(std::move(engines)) {}

    ConnectionController connection;
    // The runner keeps it in step with its tray icon (false where there is none).
    Observable<bool> trayHost{false};

    // The context of the root view that holds inside; nullptr outside one.
    static AppContext* of(const Gtk::Widget& inside);
};

}  // namespace qel
