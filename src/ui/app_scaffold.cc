/*
 * Stacks the pages, notices and modal layers in one overlay and routes back requests among them.
 * modals_ lists the open layers from bottom to top: showModal appends, closeModal takes out the
 * layer around a given widget and completes its future, and back() turns to the pages only when no
 * layer is open.
 */
#include "ui/app_scaffold.h"

#include <gdk/gdkkeysyms.h>

namespace qel {

AppScaffold::AppScaffold() {
    get_style_context()->add_class("neon-scaffold");
    set_hexpand(true);
    set_vexpand(true);
    add(pages_);
    pages_.show();
    add_overlay(notices_);
    // Lets clicks reach the pages beneath the notices.
    set_overlay_pass_through(notices_, true);
}

Future<std::any> AppScaffold::showModal(Gtk::Widget* content, ModalOptions options) {
    auto* layer = Gtk::manage(new ModalLayer(content, options));
    modals_.push_back(layer);
    add_overlay(*layer);
    layer->show();
    layer->add_modal_grab();
    return layer->result();
}

bool AppScaffold::closeModal(const Gtk::Widget& inside, std::any result) {
    for (auto it = modals_.rbegin(); it != modals_.rend(); ++it) {
        ModalLayer* layer = *it;
        if (&inside != layer && !inside.is_ancestor(*layer)) continue;
        // Keeps a handle on the result, since the layer is deleted before it is resolved.
        auto pending = layer->result();
        // A reverse iterator's base() lies one element further on: for the last of three layers,
        // next(it).base() points at index 2, that layer itself.
        modals_.erase(std::next(it).base());
        layer->remove_modal_grab();
        delete layer;
        // Focus goes back to the page (or the layer) that is now on top.
        if (!modals_.empty())
            modals_.back()->content()->child_focus(Gtk::DIR_TAB_FORWARD);
        else if (pages_.depth() > 0)
            pages_.get_visible_child()->grab_focus();
        // Resolved last, so that whoever waits finds the layer gone and may open another. `inside`
        // may have been deleted with the layer by now.
        pending.resolve(std::move(result));
        return true;
    }
    return false;
}

void AppScaffold::closeAllModals() {
    while (!modals_.empty()) closeModal(*modals_.back());
}

bool AppScaffold::back() {
    if (auto* layer = topModal()) {
        if (!layer->options().dismissible) return false;
        return closeModal(*layer);
    }
    return pages_.back();
}

bool AppScaffold::on_key_press_event(GdkEventKey* event) {
    if (Gtk::Overlay::on_key_press_event(event)) return true;
    // The default mask leaves out Caps Lock, so Escape works with it on, while Shift+Escape does
    // not match.
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    const bool escape = event->keyval == GDK_KEY_Escape && mods == 0;
    const bool altLeft = event->keyval == GDK_KEY_Left && mods == GDK_MOD1_MASK;
    if (!escape && !altLeft) return false;
    // A layer that must stay swallows the key; back() would return false and let it travel on.
    if (auto* layer = topModal(); layer && !layer->options().dismissible) return true;
    return back();
}

AppScaffold* AppScaffold::of(const Gtk::Widget& inside) {
    for (auto* w = const_cast<Gtk::Widget*>(&inside); w; w = w->get_parent())
        if (auto* scaffold = dynamic_cast<AppScaffold*>(w)) return scaffold;
    return nullptr;
}

Future<std::any> showModal(const Gtk::Widget& context, Gtk::Widget* content, ModalOptions options) {
    if (auto* scaffold = AppScaffold::of(context)) return scaffold->showModal(content, options);
    // No layer will take the content over, so it is deleted here; callers must not use it
    // afterwards.
    delete content;
    Future<std::any> none;
    none.resolve(std::any());
    return none;
}

bool closeModal(const Gtk::Widget& inside, std::any result) {
    if (auto* scaffold = AppScaffold::of(inside)) return scaffold->closeModal(inside, std::move(result));
    return false;
}

void showNotice(const Gtk::Widget& context, const std::string& text, std::int64_t ms) {
    if (auto* scaffold = AppScaffold::of(context)) scaffold->notices().show(text, ms);
}

}  // namespace qel
