#pragma once
// Text in the neon look. Size, weight, letter spacing and colour are given as
// Pango attributes of the label (sizes in pixels, independent of the screen's
// DPI); glows, which Pango cannot draw, are CSS text shadows on the label.
// Widget-specific CSS (a card's accent, a button's colour) goes through
// setWidgetCss, one small style provider per widget.

#include <gtkmm/label.h>
#include <gtkmm/widget.h>
#include <pango/pango.h>

#include <string>
#include <vector>

#include "core/gobject_ptr.h"
#include "ui/color.h"
#include "ui/theme.h"

namespace qel {

struct TextStyle {
    double size = 14;             // pixels
    int weight = 400;             // 100..900
    Color color = Neon::white;    //
    double letterSpacing = 0;     // pixels added after every character
    bool tabularFigures = false;  // digits of equal width, for values that tick
};

using PangoAttrListPtr = GPtr<PangoAttrList, pango_attr_list_unref>;

PangoAttrListPtr textAttributes(const TextStyle& style);

void styleLabel(Gtk::Label& label, const TextStyle& style);

// Pango 1.50 breaks a letter-spaced line at its spaces when the line is laid
// out at exactly its own width, so GTK measures such a label two lines high
// (and a pill or a button around it grows). Letter-spaced labels that do not
// wrap therefore show their spaces as no-break spaces; shownText() reads
// them back as plain spaces.
inline constexpr const char* kNoBreakSpace = "\u00A0";

std::string shownText(const Gtk::Label& label);

// Sets the text and the style of a label (see kNoBreakSpace).
void setStyledText(Gtk::Label& label, const std::string& text, const TextStyle& style);

// A new managed label with the given text and style.
Gtk::Label* makeLabel(const std::string& text, const TextStyle& style);

// Replaces the CSS of this one widget. Every "&" in rules stands for the
// widget's own node, e.g. "& { border-color: red; } &:hover { ... }". The
// rules outrank the application theme.
void setWidgetCss(Gtk::Widget& widget, const std::string& rules);

// A CSS glow: a shadow without offset, blurred, in a colour.
struct Glow {
    Color color;
    double blur;
};

std::string shadowCss(const std::vector<Glow>& glows);

// Gives a label glowing text (CSS text shadows); an empty list removes them.
void setTextGlow(Gtk::Label& label, const std::vector<Glow>& glows);

}  // namespace qel
