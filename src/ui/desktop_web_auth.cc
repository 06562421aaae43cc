#include "ui/desktop_web_auth.h"

#include "ui/url_opener.h"

namespace qel {

Task<bool> DesktopWebAuth::openInBrowser(std::string url) { return UrlOpener::current().open(std::move(url)); }

void DesktopWebAuth::bringToFront() {
    // Deiconifies, raises and focuses the window, as far as the window
    // manager lets an application do so.
    window_.present();
}

}  // namespace qel
