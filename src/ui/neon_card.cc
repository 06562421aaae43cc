/*
 * Draws a styled panel around one child and turns a press and release of the left button into a
 * tap. The event box itself stays invisible and gathers input; the look belongs to the inner
 * body_, whose CSS restyle() rebuilds from the colour, insets and hover state. Whether an action
 * is set decides if presses are taken and if hovering brightens the border and glow.
 */
#include "ui/neon_card.h"

#include <gdkmm/cursor.h>

#include "ui/text_style.h"

namespace qel {

NeonCard::NeonCard(Color color, Insets insets) : body_(Gtk::ORIENTATION_VERTICAL), color_(color), insets_(insets) {
    set_visible_window(false);
    set_above_child(false);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
    get_style_context()->add_class("neon-card");
    body_.get_style_context()->add_class("neon-card-body");
    add(body_);
    body_.show();
    restyle();
}

std::string NeonCard::cardCss(Color color, Insets insets, bool hover) {
    return "& { border-radius: 14px; background-color: " + Neon::surface.withOpacity(0.6).css() +
           "; border: 1px solid " + color.withOpacity(hover ? 0.65 : 0.4).css() + "; box-shadow: 0 0 14px " +
           color.withOpacity(hover ? 0.28 : 0.15).css() + "; padding: " + std::to_string(insets.top) + "px " +
           std::to_string(insets.right) + "px " + std::to_string(insets.bottom) + "px " + std::to_string(insets.left) +
           "px; transition: border-color 150ms ease-out, box-shadow 200ms ease-out; }";
}

void NeonCard::setChild(Gtk::Widget* child) {
    // Deleting the old child also takes it out of body_. Pointers to it are invalid afterwards,
    // and the current child must not be passed in again.
    if (child_) delete child_;
    child_ = child;
    if (!child) return;
    body_.pack_start(*child, Gtk::PACK_EXPAND_WIDGET);
    child->show();
}

void NeonCard::setColor(Color color) {
    color_ = color;
    restyle();
}

void NeonCard::setInsets(Insets insets) {
    insets_ = insets;
    restyle();
}

void NeonCard::setOnTap(std::function<void()> onTap) {
    onTap_ = std::move(onTap);
    if (!onTap_) hover_ = false;
    // There is no window until the card is realized; on_realize sets the cursor for an action
    // given before that.
    if (auto window = get_window())
        window->set_cursor(onTap_ ? Gdk::Cursor::create(get_display(), "pointer") : Glib::RefPtr<Gdk::Cursor>());
    restyle();
}

// A card without an action may still record hover, but it is drawn as if the pointer were
// elsewhere.
void NeonCard::restyle() { setWidgetCss(body_, cardCss(color_, insets_, hover_ && onTap_)); }

void NeonCard::on_realize() {
    Gtk::EventBox::on_realize();
    if (onTap_) get_window()->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
}

bool NeonCard::on_button_press_event(GdkEventButton* event) {
    if (event->button != 1 || !onTap_) return false;
    pressed_ = true;
    return true;
}

bool NeonCard::on_button_release_event(GdkEventButton* event) {
    if (event->button != 1 || !pressed_) return false;
    pressed_ = false;
    // The release is delivered here even when the pointer has been dragged off the card; letting
    // go outside cancels the tap.
    const bool inside =
        event->x >= 0 && event->y >= 0 && event->x < get_allocated_width() && event->y < get_allocated_height();
    if (inside && onTap_) {
        auto tap = onTap_;  // the action may replace this card
        tap();
    }
    return true;
}

bool NeonCard::on_enter_notify_event(GdkEventCrossing*) {
    hover_ = true;
    restyle();
    return false;
}

bool NeonCard::on_leave_notify_event(GdkEventCrossing* event) {
    // This detail means that the pointer went into a window nested in this one, so the hover look
    // stays.
    if (event->detail == GDK_NOTIFY_INFERIOR) return false;
    hover_ = false;
    restyle();
    return false;
}

}  // namespace qel
