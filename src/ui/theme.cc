#include "ui/theme.h"

#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include "core/diagnostics.h"

namespace qel {

namespace {

// Rules for the widget kinds the screens use. Colours that depend on a
// widget's meaning (a card's accent, a button's colour) are set per widget
// (setWidgetCss); these rules give the shapes and the neutral states.
std::string themeCss() {
    const std::string surface60 = Neon::surface.withOpacity(0.6).css();
    const std::string cyan35 = Neon::primary.withOpacity(0.35).css();
    const std::string cyan = Neon::primary.css();
    const std::string muted = Neon::muted.css();
    std::string css;
    css += "* { font-family: \"" + std::string(Neon::fontFamily) + "\", \"DejaVu Sans\", sans-serif; }\n";
    // The window carries the theme's background colour and white text; pages,
    // stacks and scrolled areas are transparent so that each page's neon
    // background shows through.
    css += "window.neon-window { background-color: " + Neon::background.css() + "; color: #FFFFFF; }\n";
    css +=
        ".neon-transparent, stack, scrolledwindow, viewport, overlay {"
        " background-color: transparent; background-image: none; border: none; box-shadow: none; }\n";
    css += "scrolledwindow undershoot, scrolledwindow overshoot { background: none; }\n";
    css += "scrollbar { background-color: transparent; border: none; }\n";
    css +=
        "scrollbar slider { background-color: rgba(161,161,170,0.30); border: none; border-radius: 8px;"
        " min-width: 6px; min-height: 6px; }\n";
    css += "scrollbar slider:hover { background-color: " + Neon::primary.withOpacity(0.5).css() + "; }\n";

    // Outlined neon button: shape here, colour and glow per button.
    css +=
        "button.neon-button { background-image: none; background-color: transparent; border-style: solid;"
        " border-width: 2px; border-radius: 10px; padding: 14px 24px; min-height: 0; min-width: 0;"
        " box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; outline-style: solid;"
        " outline-width: 1px; outline-offset: 3px; -gtk-outline-radius: 13px;"
        " transition: background-color 150ms ease-out, box-shadow 200ms ease-out, border-color 200ms ease-out; }\n";

    // Text buttons ("Log out", "Later") and round icon buttons of title bars.
    css +=
        "button.neon-text, button.neon-icon-button { background-image: none; background-color: transparent;"
        " border: none; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; min-height: 0;"
        " min-width: 0; outline-color: " +
        cyan35 + "; transition: background-color 150ms ease-out; }\n";
    css += "button.neon-text { padding: 8px 12px; border-radius: 8px; }\n";
    css += "button.neon-icon-button { padding: 8px; border-radius: 999px; }\n";
    css += "button.neon-text:hover, button.neon-icon-button:hover { background-color: rgba(255,255,255,0.07); }\n";
    css += "button.neon-text:active, button.neon-icon-button:active { background-color: rgba(255,255,255,0.12); }\n";

    // Round power buttons: the ring colour and glow per button.
    css +=
        "button.neon-power { background-image: none; border-style: solid; border-radius: 999px; padding: 0;"
        " min-height: 0; min-width: 0; text-shadow: none; -gtk-icon-shadow: none;"
        " transition: background-color 150ms ease-out, box-shadow 250ms ease-out, border-color 250ms ease-out; }\n";

    // The keyboard's focus on a power button: a white ring just outside its own.
    css += "button.neon-power:focus { outline: 2px solid #FFFFFF; outline-offset: 3px; -gtk-outline-radius: 999px; }\n";

    // Text fields.
    css += "entry.neon-field { background-image: none; background-color: " + surface60 +
           "; color: #FFFFFF; border: 1px solid " + cyan35 +
           "; border-radius: 10px; padding: 12px 14px; min-height: 22px; box-shadow: none;"
           " caret-color: " +
           cyan + "; font-size: 15px; transition: border-color 150ms ease-out; }\n";
    css += "entry.neon-field:focus { border: 1.6px solid " + cyan + "; padding: 11.4px 13.4px; }\n";
    css += "entry.neon-field:disabled { color: " + muted + "; border-color: rgba(161,161,170,0.30); }\n";
    css += "entry.neon-field selection { background-color: " + Neon::primary.withOpacity(0.35).css() +
           "; color: #FFFFFF; }\n";
    css += "entry.neon-field image { color: " + muted + "; }\n";

    // Progress, tooltips, transient notices.
    css += "spinner { color: " + cyan + "; }\n";
    css += "tooltip, tooltip.background { background-color: " + Neon::surface.css() + "; border: 1px solid " + cyan35 +
           "; border-radius: 8px; }\n";
    css += "tooltip label { color: #FFFFFF; }\n";
    css += ".neon-notice { background-color: " + Neon::surface.withOpacity(0.96).css() + "; border: 1px solid " +
           cyan35 + "; border-radius: 12px; padding: 12px 18px; box-shadow: 0 0 18px " +
           Neon::primary.withOpacity(0.18).css() +
           ", 0 8px 24px rgba(0,0,0,0.55); opacity: 0; transition: opacity 200ms ease-out; }\n";
    css += ".neon-notice.shown { opacity: 1; }\n";
    css += ".neon-titlebar { background: none; min-height: 56px; padding: 0 8px; }\n";
    return css;
}

}  // namespace

void Neon::addGradientStops(cairo_pattern_t* pattern) {
    gradientStart.addStop(pattern, 0.0);
    gradientMiddle.addStop(pattern, 0.5);
    gradientEnd.addStop(pattern, 1.0);
}

Glib::RefPtr<Gtk::CssProvider> Neon::theme() {
    static Glib::RefPtr<Gtk::CssProvider> provider = [] {
        auto p = Gtk::CssProvider::create();
        try {
            p->load_from_data(themeCss());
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
