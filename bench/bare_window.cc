// The reference of the start-up benchmark: a plain gtkmm window of the
// program's size with one label, and nothing else.

#include <gtkmm.h>

int main(int argc, char* argv[]) {
    auto app = Gtk::Application::create("com.tavrio.qel_bench_bare", Gio::APPLICATION_NON_UNIQUE);
    Gtk::Window* window = nullptr;
    app->signal_activate().connect([&] {
        window = new Gtk::Window();
        window->set_title("Bare window");
        window->set_default_size(1280, 720);
        window->add(*Gtk::manage(new Gtk::Label("A plain window")));
        app->add_window(*window);
        window->signal_hide().connect([&] { delete window; });
        window->show_all();
    });
    return app->run(argc, argv);
}
