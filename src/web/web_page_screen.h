#pragma once
// A page of the service's web site shown full-screen on top of the other
// pages (the connect card opens renewal pages this way): a title bar and, as
// the whole body, a web tab that goes back by closing the screen.

#include <gtkmm/box.h>

#include <string>

#include "core/task.h"

namespace qel {

class WebTab;

class WebPageScreen : public Gtk::Box {
public:
    WebPageScreen(std::string title, std::string path);

    WebTab& tab() { return *tab_; }

private:
    WebTab* tab_;
};

// Opens a WebPageScreen for path on the page stack that holds context, and
// when it is closed tells the profiles that they may have changed
// (Api::refreshProfiles). Completes when the screen is closed.
Task<void> openWebPage(const Gtk::Widget& context, std::string title, std::string path);

}  // namespace qel
