#pragma once
// The content of the application window, in layers from the bottom up: the
// page stack, the transient notices, and the modal layers (dialogs, the
// payment confirmation). Screens reach it from any of their widgets:
//
//   PageStack::of(*this)->push(Gtk::manage(new StatsScreen(profile)));
//   showNotice(*this, "Your free trial QEL node in ...");
//   const ModalOptions options{.scrimOpacity = 0.6};  // no braces inside co_await (core/task.h)
//   auto answer = co_await alive.bind(showModal(*this, Gtk::manage(dialog), options));
//   closeModal(*this, result);   // from inside the dialog
//
// Escape and Alt+Left that no widget of the shown page handled close the top
// dismissible modal layer, else the top page unless it is the first.

#include <gtkmm/overlay.h>

#include <any>
#include <cstdint>
#include <string>
#include <vector>

#include "core/future.h"
#include "ui/modal_layer.h"
#include "ui/notice_host.h"
#include "ui/page_stack.h"

namespace qel {

class AppScaffold : public Gtk::Overlay {
public:
    AppScaffold();

    PageStack& pages() { return pages_; }
    NoticeHost& notices() { return notices_; }

    // Shows content (a managed widget) in a new modal layer above all others;
    // completes with the result given to closeModal when the layer closes.
    Future<std::any> showModal(Gtk::Widget* content, ModalOptions options = {});
    // Closes the modal layer that holds `inside`; false when none does.
    bool closeModal(const Gtk::Widget& inside, std::any result = {});
    // Closes every modal layer, the top one first, each without a result:
    // what they were opened for has gone (the signed-in side was replaced).
    void closeAllModals();
    std::size_t modalCount() const { return modals_.size(); }
    ModalLayer* topModal() const { return modals_.empty() ? nullptr : modals_.back(); }

    // The back request: the top modal layer when it is dismissible (a layer
    // that is not stays), else the top page. False when nothing closed.
    bool back();

    // The scaffold that holds `inside`, or none.
    static AppScaffold* of(const Gtk::Widget& inside);

protected:
    bool on_key_press_event(GdkEventKey* event) override;

private:
    // The notices outlive the pages: a page that goes may still set them.
    NoticeHost notices_;
    PageStack pages_;
    std::vector<ModalLayer*> modals_;
};

// Conveniences for screens; they do nothing (and complete at once without a
// result) when `context` is not inside an AppScaffold.
Future<std::any> showModal(const Gtk::Widget& context, Gtk::Widget* content, ModalOptions options = {});
bool closeModal(const Gtk::Widget& inside, std::any result = {});
void showNotice(const Gtk::Widget& context, const std::string& text, std::int64_t ms = NoticeHost::kDefaultMs);

}  // namespace qel
