// The desktop program: one GTK application with one window.

#include <gtkmm.h>

#include <cstdio>

#include "core/exit_hooks.h"
#include "core/task.h"
#include "service/api.h"

namespace {

// Closing the window first finishes the work that must not outlive the
// program (stopping OpenVPN), then lets the window go.
qel::Task<void> closeAfterExitHooks(Gtk::Window* window) {
    co_await qel::ExitHooks::runAll();
    window->hide();
}

}  // namespace

int main(int argc, char* argv[]) {
    // The sign-in token travels only over HTTPS: a service address that
    // cannot carry it stops the program before anything is sent.
    try {
        qel::Api::checkServiceUrl();
    } catch (const qel::ServiceUrlError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }

    auto app = Gtk::Application::create("com.tavrio.qel_app");
    app->signal_activate().connect([app] {
        auto* window = new Gtk::ApplicationWindow();
        window->set_title("TAVRIO QEL");
        window->set_default_size(420, 760);
        app->add_window(*window);
        window->signal_delete_event().connect([window](GdkEventAny*) {
            if (qel::ExitHooks::count() == 0) return false;
            qel::spawn(closeAfterExitHooks(window));
            return true;
        });
        window->signal_hide().connect([window] { delete window; });
        window->show_all();
    });
    return app->run(argc, argv);
}
