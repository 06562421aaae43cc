// The desktop program: one GTK application with one window.

#include <gtkmm.h>

int main(int argc, char* argv[]) {
    auto app = Gtk::Application::create("com.tavrio.qel_app");
    app->signal_activate().connect([app] {
        auto* window = new Gtk::ApplicationWindow();
        window->set_title("TAVRIO QEL");
        window->set_default_size(420, 760);
        app->add_window(*window);
        window->signal_hide().connect([window] { delete window; });
        window->show_all();
    });
    return app->run(argc, argv);
}
