#pragma once
// A modal layer over the whole window: it darkens everything under it, holds
// its content in the centre, takes all input while it is open, and fades in
// while growing from 94 % to full size. Dialogs and the payment confirmation
// are shown this way (AppScaffold::showModal).

#include <gtkmm/eventbox.h>

#include <any>

#include "core/future.h"
#include "ui/animation.h"

namespace qel {

struct ModalOptions {
    // Opacity of the black scrim over what lies under the layer.
    double scrimOpacity = 0.6;
    // A click outside the content, or Escape, closes the layer (no result).
    bool dismissible = true;
};

class ModalLayer : public Gtk::EventBox {
public:
    // content: a managed widget, centred unless it asks for another
    // alignment; shown with show_all() (see NeonBackground).
    ModalLayer(Gtk::Widget* content, ModalOptions options);

    Gtk::Widget* content() const { return content_; }
    const ModalOptions& options() const { return options_; }
    Future<std::any>& result() { return result_; }
    // The fade-and-scale progress, 0..1 (eased).
    double appearance() const;

    // Length of the fade-and-scale transition.
    static constexpr std::int64_t kTransitionMs = 220;

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    bool on_button_press_event(GdkEventButton* event) override;
    void on_map() override;

private:
    Gtk::Widget* content_;
    ModalOptions options_;
    Future<std::any> result_;
    Animation appear_;
    bool started_ = false;
};

}  // namespace qel
