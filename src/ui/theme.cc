#include "ui/theme.h"

#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include "core/diagnostics.h"

// Registers the stylesheet's resources (generated from style.gresource.xml).
void qel_style_register_resource();

namespace qel {

namespace {

// The stylesheet (style.css), compiled into the program as a GResource.
constexpr const char* kStylePath = "/com/tavrio/qel/style.css";

}  // namespace

void Neon::addGradientStops(cairo_pattern_t* pattern) {
    gradientStart.addStop(pattern, 0.0);
    gradientMiddle.addStop(pattern, 0.5);
    gradientEnd.addStop(pattern, 1.0);
}

Glib::RefPtr<Gtk::CssProvider> Neon::theme() {
    static Glib::RefPtr<Gtk::CssProvider> provider = [] {
        qel_style_register_resource();
        auto p = Gtk::CssProvider::create();
        try {
            p->load_from_resource(kStylePath);
        } catch (const Glib::Error& e) {
            printProblem("Theme CSS: " + e.what().raw());
        }
        return p;
    }();
    return provider;
}

void Neon::install() {
    static bool installed = false;
    if (installed) return;
    auto screen = Gdk::Screen::get_default();
    if (!screen) return;
    installed = true;
    // Setting it loads the theme again, even to the value it has.
    if (auto settings = Gtk::Settings::get_default();
        settings && !settings->property_gtk_application_prefer_dark_theme())
        settings->property_gtk_application_prefer_dark_theme() = true;
    Gtk::StyleContext::add_provider_for_screen(screen, theme(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace qel
