#include "main_window.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstring>

#include "screens/qel_app.h"
#include "ui/first_draw.h"

namespace qel {

namespace {
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Below this the settings and the cards no longer fit.
constexpr int kMinWidth = 400;
constexpr int kMinHeight = 560;
}  // namespace

bool MainWindow::useHeaderBar(GdkScreen* screen) {
#ifdef GDK_WINDOWING_X11
    if (screen && GDK_IS_X11_SCREEN(screen)) {
        // GDK names a missing window manager "unknown".
        const char* wm = gdk_x11_screen_get_window_manager_name(screen);
        const bool noWindowManager = !wm || std::strcmp(wm, "unknown") == 0;
        return noWindowManager || std::strcmp(wm, "GNOME Shell") == 0;
    }
#endif
    return true;
}

MainWindow::MainWindow(Gtk::Widget* content) {
    if (useHeaderBar(get_screen()->gobj())) {
        header_ = std::make_unique<Gtk::HeaderBar>();
        header_->set_title(QelApp::title);
        header_->set_show_close_button(true);
        header_->show();
        set_titlebar(*header_);
    }
    // The window's own title too: the taskbar and the window list read it.
    set_title(QelApp::title);
    set_default_size(kWidth, kHeight);
    set_size_request(kMinWidth, kMinHeight);
    get_style_context()->add_class("main-window");

    // Fully transparent until the content has drawn once: where a
    // compositor honours the window's opacity, no empty frame is ever seen.
    set_opacity(0);
    afterFirstDraw(*content, [this] { firstDraw(); });
    content->show();
    add(*content);
}

void MainWindow::firstDraw() {
    // The first frame's work (the default browser's check, which prints its
    // failure) is done by the time the window can be seen.
    if (firstFrame_) firstFrame_();
    set_opacity(1);
}

}  // namespace qel
