#include "main_window.h"

#include <gdk/gdk.h>
#include <glibmm/main.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstring>

#include "screens/qel_app.h"
#include "ui/text_style.h"

namespace qel {

namespace {
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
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
    setWidgetCss(*this, "& { background-color: #000000; }");

    // Fully transparent until the content has drawn once: where a
    // compositor honours the window's opacity, no empty frame is ever seen.
    set_opacity(0);
    content->signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>&) {
            if (!drawn_) {
                drawn_ = true;
                Glib::signal_idle().connect_once([this] { firstDraw(); });
            }
            return false;
        },
        true);
    content->show();
    add(*content);
}

void MainWindow::firstDraw() {
    set_opacity(1);
    if (firstFrame_) firstFrame_();
}

}  // namespace qel
