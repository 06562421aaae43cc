/*
 * Turns a text style into Pango attributes and puts text, style and per-widget CSS on GTK labels
 * and widgets. makeLabel() goes through setStyledText(), which swaps the spaces if needed and then
 * applies the attributes; glows take a separate path, from shadowCss() into the widget's own
 * provider. That provider and the rules last given to it are kept as data on the GObject, so they
 * live as long as the widget.
 */
#include "ui/text_style.h"

#include <cstdio>
#include <string_view>

#include "core/diagnostics.h"
#include "core/gobject_ptr.h"

namespace qel {

PangoAttrListPtr textAttributes(const TextStyle& style) {
    PangoAttrListPtr list(pango_attr_list_new());
    auto add = [&](PangoAttribute* a) { pango_attr_list_insert(list.get(), a); };
    add(pango_attr_family_new(Neon::fontFamily));
    add(pango_attr_size_new_absolute(int(style.size * PANGO_SCALE + 0.5)));
    add(pango_attr_weight_new(PangoWeight(style.weight)));
    if (style.letterSpacing != 0) add(pango_attr_letter_spacing_new(int(style.letterSpacing * PANGO_SCALE)));
    // Pango wants 16-bit channels. Adding 0.5 before the cast, which truncates, rounds to nearest:
    // 0.5 becomes 32768 and 1.0 becomes 65535.
    auto channel = [](double v) { return guint16(v * 65535.0 + 0.5); };
    add(pango_attr_foreground_new(channel(style.color.r), channel(style.color.g), channel(style.color.b)));
    if (style.color.a < 1) add(pango_attr_foreground_alpha_new(channel(style.color.a)));
    if (style.tabularFigures) add(pango_attr_font_features_new("tnum"));
    return list;
}

void styleLabel(Gtk::Label& label, const TextStyle& style) {
    gtk_label_set_attributes(label.gobj(), textAttributes(style).get());
}

std::string shownText(const Gtk::Label& label) {
    const std::string text = label.get_text();
    const std::string_view noBreak = kNoBreakSpace;
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (std::string_view(text).substr(at).starts_with(noBreak)) {
            shown += ' ';
            at += noBreak.size();
        } else {
            shown += text[at++];
        }
    }
    return shown;
}

void setStyledText(Gtk::Label& label, const std::string& text, const TextStyle& style) {
    std::string shown = text;
    if (style.letterSpacing != 0 && !label.get_line_wrap()) {
        // Ends because the replacement holds no plain space, so each pass leaves one fewer to
        // find.
        for (std::size_t at; (at = shown.find(' ')) != std::string::npos;) shown.replace(at, 1, kNoBreakSpace);
        // No-break spaces only keep Pango from wrapping; a screen reader
        // gets the words as written.
        label.get_accessible()->set_name(text);
    }
    label.set_text(shown);
    styleLabel(label, style);
}

Gtk::Label* makeLabel(const std::string& text, const TextStyle& style) {
    auto* label = Gtk::manage(new Gtk::Label());
    setStyledText(*label, text, style);
    return label;
}

void setWidgetCss(Gtk::Widget& widget, const std::string& rules) {
    GObject* object = G_OBJECT(widget.gobj());
    auto* last = static_cast<std::string*>(g_object_get_data(object, "qel-css-text"));
    // Equal rules return here, before any CSS is built or parsed again.
    if (last && *last == rules) return;
    auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(object, "qel-css"));
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget.gobj()), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        // The widget's data takes over the reference from gtk_css_provider_new(), so the provider
        // is released with the widget. Later calls find it here and reload it instead of stacking
        // another.
        g_object_set_data_full(object, "qel-css", provider, g_object_unref);
    }
    const std::string name = gtk_widget_class_get_css_name(GTK_WIDGET_GET_CLASS(widget.gobj()));
    std::string css;
    for (char c : rules) {
        if (c == '&')
            css += name;
        else
            css += c;
    }
    GError* error = nullptr;
    if (!gtk_css_provider_load_from_data(provider, css.c_str(), -1, &error) && error)
        printProblem(std::string("CSS of a widget: ") + error->message);
    GErrorPtr drop(error);
    // Frees the previous string, so last must not be read after this.
    g_object_set_data_full(object, "qel-css-text", new std::string(rules),
                           [](gpointer p) { delete static_cast<std::string*>(p); });
}

std::string shadowCss(const std::vector<Glow>& glows) {
    if (glows.empty()) return "none";
    std::string css;
    for (const auto& g : glows) {
        if (!css.empty()) css += ", ";
        char buf[32];
        std::snprintf(buf, sizeof buf, "0 0 %.1fpx ", g.blur);
        css += buf + g.color.css();
    }
    return css;
}

// Uses the same single set of rules as setWidgetCss(): a glow replaces CSS given to the label
// before, and later CSS replaces the glow.
void setTextGlow(Gtk::Label& label, const std::vector<Glow>& glows) {
    setWidgetCss(label, "& { text-shadow: " + shadowCss(glows) + "; }");
}

}  // namespace qel
