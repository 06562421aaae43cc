/*
 * Builds a page's top bar and decides when its back button shows and what it does. Both
 * constructors hand their title widget to build(), which lays out back button, title and actions.
 * Visibility is worked out again each time the bar is mapped or setBackVisible() is called; a
 * press runs the page's own handler or else closes the page through its PageStack.
 */
#include "ui/title_bar.h"

#include "ui/neon_icon.h"
#include "ui/neon_logo.h"
#include "ui/page_stack.h"
#include "ui/text_style.h"

namespace qel {

namespace {

// A button that runs a std::function, copied before the call so that the
// action may destroy the button.
class ActionButton : public Gtk::Button {
public:
    explicit ActionButton(std::function<void()> onTap) : onTap_(std::move(onTap)) {}

protected:
    void on_clicked() override {
        if (!onTap_) return;
        auto tap = onTap_;
        tap();
    }

private:
    std::function<void()> onTap_;
};

}  // namespace

TitleBar::TitleBar() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL) { build(Gtk::manage(new NeonLogo(20))); }

TitleBar::TitleBar(const std::string& title) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL) {
    auto* label = makeLabel(title, TextStyle{.size = 18, .weight = 700});
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    build(label);
}

void TitleBar::build(Gtk::Widget* title) {
    get_style_context()->add_class("neon-titlebar");
    set_hexpand(true);
    set_valign(Gtk::ALIGN_START);
    back_.get_style_context()->add_class("neon-icon-button");
    back_.set_tooltip_text("Back");
    back_.get_accessible()->set_name("Back");
    back_.set_valign(Gtk::ALIGN_CENTER);
    back_.add(*Gtk::manage(new NeonIcon("chevron-left", 24, Neon::white)));
    back_.signal_clicked().connect([this] { goBack(); });
    // Keeps a show_all() on the page from revealing the button; updateBack() decides that. The
    // icon needs its own show() below because show_all() skips it too.
    back_.set_no_show_all(true);
    back_.get_child()->show();
    pack_start(back_, Gtk::PACK_SHRINK);
    title->set_valign(Gtk::ALIGN_CENTER);
    set_center_widget(*title);
    title->show();
    actions_.set_spacing(4);
    actions_.set_valign(Gtk::ALIGN_CENTER);
    pack_end(actions_, Gtk::PACK_SHRINK);
    actions_.show();
}

void TitleBar::addAction(Gtk::Widget* action) {
    actions_.pack_start(*action, Gtk::PACK_SHRINK);
    action->show();
}

void TitleBar::setOnBack(std::function<void()> onBack) { onBack_ = std::move(onBack); }

void TitleBar::setBackVisible(std::optional<bool> visible) {
    backVisible_ = visible;
    updateBack();
}

void TitleBar::on_map() {
    // The bar may have had no stack around it until now. This runs before the base class maps the
    // children, so the button starts out in the right state.
    updateBack();
    Gtk::Box::on_map();
}

// A value from setBackVisible() wins over the position. Without one, index 0 hides the button,
// index 1 shows it, and a bar outside a stack hides it.
void TitleBar::updateBack() {
    bool visible = false;
    if (backVisible_) {
        visible = *backVisible_;
    } else if (auto* stack = PageStack::of(*this)) {
        visible = stack->indexOf(*this) > 0;
    }
    back_.set_visible(visible);
}

void TitleBar::goBack() {
    if (onBack_) {
        // A copy, because the handler may destroy this bar or replace onBack_ while running; no
        // member is touched afterwards.
        auto back = onBack_;
        back();
        return;
    }
    if (auto* stack = PageStack::of(*this)) stack->close(*this);
}

Gtk::Button* TitleBar::iconButton(const std::string& icon, Color color, const std::string& tooltip,
                                  std::function<void()> onTap) {
    auto* button = Gtk::manage(new ActionButton(std::move(onTap)));
    button->get_style_context()->add_class("neon-icon-button");
    button->set_tooltip_text(tooltip);
    button->add(*Gtk::manage(new NeonIcon(icon, 22, color)));
    button->show_all();
    return button;
}

Gtk::Button* TitleBar::textButton(const std::string& text, Color color, std::function<void()> onTap) {
    auto* button = Gtk::manage(new ActionButton(std::move(onTap)));
    button->get_style_context()->add_class("neon-text");
    button->add(*makeLabel(text, TextStyle{.size = 14, .weight = 600, .color = color, .letterSpacing = 0.3}));
    button->show_all();
    return button;
}

}  // namespace qel
