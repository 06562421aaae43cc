/*
 * Makes the Gate the root page of the application's page stack.
 */
#include "screens/qel_app.h"

#include "screens/gate.h"

namespace qel {

QelApp::QelApp(AppContext& context) : Glib::ObjectBase("QelApp"), context_(context) {
    gate_ = Gtk::manage(new Gate());
    pages().setRoot(gate_);
}

}  // namespace qel
