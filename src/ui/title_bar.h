#pragma once
// The title bar of a page: its title in the centre (the neon logo unless a
// text is given), a back control at the left on every page that was opened
// on top of another, and the page's actions at the right. Transparent, so
// that the page's background runs under it.

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <functional>
#include <optional>
#include <string>

#include "ui/color.h"
#include "ui/theme.h"

namespace qel {

class TitleBar : public Gtk::Box {
public:
    // With the logo (size 20) as title.
    TitleBar();
    // With a text as title.
    explicit TitleBar(const std::string& title);

    // Adds an action (a managed widget) at the right, after earlier ones.
    void addAction(Gtk::Widget* action);
    // Replaces what the back control does (by default it closes the page).
    void setOnBack(std::function<void()> onBack);
    // Whether the back control is shown: by default only when the page is
    // not the first of its page stack.
    void setBackVisible(std::optional<bool> visible);
    bool backShown() const { return back_.get_visible(); }
    Gtk::Button& backButton() { return back_; }

    // A round icon button ("refresh" in cyan, ...).
    static Gtk::Button* iconButton(const std::string& icon, Color color, const std::string& tooltip,
                                   std::function<void()> onTap);
    // A text button in a colour ("Log out" in purple, ...).
    static Gtk::Button* textButton(const std::string& text, Color color, std::function<void()> onTap);

protected:
    void on_map() override;

private:
    void build(Gtk::Widget* title);
    void goBack();
    void updateBack();

    Gtk::Button back_;
    Gtk::Box actions_;
    std::function<void()> onBack_;
    std::optional<bool> backVisible_;
};

}  // namespace qel
