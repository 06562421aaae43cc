#pragma once
// The desktop side of web sign-in: the start page opens through the URL
// opener (the system browser, in the user's normal session) and, once the
// browser has come back, the application's window is brought to the front.

#include <gtkmm/window.h>

#include "platform/web_auth.h"

namespace qel {

class DesktopWebAuth : public WebAuthDesktop {
public:
    // window: the application's main window; it must outlive the registration.
    explicit DesktopWebAuth(Gtk::Window& window) : window_(window) {}

    Task<bool> openInBrowser(std::string url) override;
    void bringToFront() override;

private:
    Gtk::Window& window_;
};

}  // namespace qel
