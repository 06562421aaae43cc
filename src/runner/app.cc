#include "app.h"

#include <glib-unix.h>
#include <gtkmm.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include "core/diagnostics.h"
#include "core/exit_hooks.h"
#include "core/gobject_ptr.h"
#include "core/preferences.h"
#include "core/task.h"
#include "desktop_services.h"
#include "facilities.h"
#include "main_window.h"
#include "qel_application.h"
#include "screens/app_context.h"
#include "screens/gate.h"
#include "screens/qel_app.h"
#include "service/api.h"
#include "start_settings.h"
#include "ui/desktop_web_auth.h"
#include "ui/theme.h"
#include "ui/url_opener.h"
#include "web/embedded_browser.h"

namespace qel {

namespace {

// What lives as long as the window: the window itself and the desktop side
// of web sign-in, which raises it.
struct Session {
    // The controller and the tray's state: built before the application
    // runs, gone after everything that uses them.
    std::unique_ptr<AppContext> context;
    Glib::RefPtr<QelApplication> app;
    MainWindow* window = nullptr;
    std::unique_ptr<DesktopWebAuth> webAuth;
    std::unique_ptr<DesktopServices> desktop;
    bool quitting = false;
    // The window is hidden, not gone: the program runs on in the tray.
    bool inTray = false;
    // Started with --minimized: hide in the tray once a tray shows the icon.
    bool startHidden = false;
    Subscription trayHost;
};

Session& session() {
    static Session s;
    return s;
}

// Quitting first finishes the work that must not outlive the program
// (stopping OpenVPN while connected), then ends the application.
Task<void> quitAfterExitHooks() {
    auto& s = session();
    if (s.quitting) co_return;
    s.quitting = true;
    co_await ExitHooks::runAll();
    if (s.app) s.app->quit();
}

void requestQuit() { spawn(quitAfterExitHooks()); }

gboolean onQuitSignal(gpointer) {
    requestQuit();
    return G_SOURCE_CONTINUE;
}

void registerUrlOpener() {
    // The desktop's own opener; whether a browser is set is told after the
    // first frame (checkDefaultBrowser).
    UrlOpener::install(nullptr);
}

// The default browser's lookup reads the desktop's application lists, too
// slow for the way to the first frame; a missing one is said as the
// opener's failure.
void checkDefaultBrowser() {
    auto browser = adopt(g_app_info_get_default_for_uri_scheme("https"));
    if (!browser) throw std::runtime_error("no application is set to open https:// links");
}

std::vector<Facility> facilities(MainWindow& window) {
    auto& s = session();
    // In the desktop runner's order. The keyring store decides with the
    // token read at process start and the embedded browser starts with the
    // first web page, so neither registers anything here.
    return {
        {"Web authentication",
         [&s, &window] {
             s.webAuth = std::make_unique<DesktopWebAuth>(window);
             WebAuth::registerDesktop(s.webAuth.get());
         }},
        {"URL opener", registerUrlOpener},
    };
}

// Closing the window while connected leaves the program in the tray when the
// user chose so and a tray shows the icon; otherwise closing quits.
bool keepsRunningInTray() {
    auto& s = session();
    return Preferences::keepInTray.get() && s.context->trayHost.get() &&
           s.context->connection.stage.get() != Stage::Disconnected;
}

void hideInTray() {
    auto& s = session();
    if (!s.window) return;
    if (s.inTray) return;
    s.inTray = true;
    // Hiding takes the window out of the application, which would then end:
    // the hold keeps it running until the window is back.
    s.app->hold();
    s.window->hide();
}

void showWindow() {
    auto& s = session();
    if (!s.window) return;
    if (s.inTray) {
        s.inTray = false;
        s.app->add_window(*s.window);
        s.app->release();
    }
    s.window->show();
    s.window->present();
}

void activate(QelApplication& app, const std::vector<std::string>& arguments) {
    auto& s = session();
    if (s.window) {
        showWindow();
        return;
    }
    Neon::install();

    auto* view = Gtk::manage(new QelApp(*s.context));
    // Raw key events reach the embedded browser's runtime too.
    g_signal_connect(view->gobj(), "key_press_event", G_CALLBACK(EmbeddedBrowser::forwardKeyEvent), nullptr);
    g_signal_connect(view->gobj(), "key_release_event", G_CALLBACK(EmbeddedBrowser::forwardKeyEvent), nullptr);

    s.window = new MainWindow(view);
    app.add_window(*s.window);
    s.startHidden = std::find(arguments.begin(), arguments.end(), "--minimized") != arguments.end();
    s.window->signal_delete_event().connect([](GdkEventAny*) {
        if (keepsRunningInTray()) {
            hideInTray();
            return true;
        }
        if (ExitHooks::count() == 0) return false;
        requestQuit();
        return true;
    });
    s.window->signal_hide().connect([] {
        auto& now = session();
        if (now.inTray) return;
        WebAuth::registerDesktop(nullptr);
        delete now.window;
        now.window = nullptr;
    });

    gtk_widget_realize(GTK_WIDGET(s.window->gobj()));
    registerFacilities(facilities(*s.window));
    s.window->onFirstFrame([] {
        auto& now = session();
        registerFacilities({{"URL opener", checkDefaultBrowser}});
        // The keyboard goes to the screens: Tab, Escape and the back keys
        // work from the first frame.
        if (auto* window = now.window; window && !window->get_focus()) window->child_focus(Gtk::DIR_TAB_FORWARD);
        // The tray, notices, reconnecting and the preferences start after
        // the first frame, so that nothing of theirs delays it.
        if (!now.desktop) now.desktop = std::make_unique<DesktopServices>(*now.context, showWindow, requestQuit);
        // A start at login with --minimized goes to the tray as soon as a
        // tray shows the icon; without a tray the window stays. A tray that
        // goes away gives the window back: nothing else could show it.
        auto onTrayHost = [](const bool& shown) {
            auto& later = session();
            if (!shown && later.inTray && !later.quitting) showWindow();
            if (!shown || !later.startHidden) return;
            later.startHidden = false;
            hideInTray();
        };
        now.trayHost = now.context->trayHost.observe(onTrayHost);
        onTrayHost(now.context->trayHost.get());
    });
    s.window->show();
}

}  // namespace

int App::main(int argc, char** argv) {
    // The embedded browser's own processes return here at once.
    if (int status = EmbeddedBrowser::initProcess(argc, argv); status >= 0) return status;

    // The sign-in token travels only over HTTPS: a service address that
    // cannot carry it stops the program before anything is sent.
    try {
        Api::checkServiceUrl();
    } catch (const ServiceUrlError& e) {
        printProblem(e.what());
        return 2;
    }

    // The keyring probe and the token file's read run while the window is
    // built: the gate's first frame can show the sign-in form or the home.
    // Before the start settings, which the probe must not see.
    Gate::readTokenEarly();
    StartSettings::offer();
    auto& s = session();
    s.context = std::make_unique<AppContext>();
    s.app = QelApplication::create(activate);
    s.app->signal_startup().connect([] {
        // GTK has read its settings in the base class's startup.
        StartSettings::withdraw();
        auto& now = session();
        now.app->add_action("quit", [] { requestQuit(); });
        now.app->set_accel_for_action("app.quit", "<Primary>q");
    });
    g_unix_signal_add(SIGTERM, onQuitSignal, nullptr);
    g_unix_signal_add(SIGINT, onQuitSignal, nullptr);

    const int status = s.app->run(argc, argv);
    s.desktop.reset();
    s.app.reset();
    s.context.reset();
    return status;
}

}  // namespace qel
