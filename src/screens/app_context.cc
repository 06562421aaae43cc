/*
 * Finds the context by climbing from a widget, itself included, through its parents to the nearest
 * QelApp.
 */
#include "screens/app_context.h"

#include "screens/qel_app.h"

namespace qel {

AppContext* AppContext::of(const Gtk::Widget& inside) {
    for (auto* w = const_cast<Gtk::Widget*>(&inside); w; w = w->get_parent())
        if (auto* root = dynamic_cast<QelApp*>(w)) return &root->context();
    return nullptr;
}

}  // namespace qel
