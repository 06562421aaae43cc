#include "screens/qel_app.h"

#include "screens/gate.h"

namespace qel {

QelApp::QelApp() : Glib::ObjectBase("QelApp") {
    gate_ = Gtk::manage(new Gate());
    pages().setRoot(gate_);
}

}  // namespace qel
