/*
 * Resolves two librsvg functions by name on first use and calls them through pointers kept for the
 * rest of the run. Parsing is what normally triggers the load, and drawing reads the same table,
 * relying on a non-null document as proof that the load worked.
 */
#include "ui/svg_library.h"

#include <gmodule.h>

#include "core/diagnostics.h"

namespace qel {

namespace {

struct Functions {
    decltype(&rsvg_handle_new_from_data) newFromData = nullptr;
    decltype(&rsvg_handle_render_document) renderDocument = nullptr;
};

// The library stays loaded for the rest of the run: its handles live on.
const Functions& functions() {
    static const Functions loaded = [] {
        Functions f;
        GModule* module = g_module_open("librsvg-2.so.2", GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
        if (!module ||
            !g_module_symbol(module, "rsvg_handle_new_from_data", reinterpret_cast<gpointer*>(&f.newFromData)) ||
            !g_module_symbol(module, "rsvg_handle_render_document", reinterpret_cast<gpointer*>(&f.renderDocument))) {
            printProblem(std::string("SVG images cannot be drawn: ") + g_module_error());
            // One lookup may have filled its pointer before the other failed. Returning a fresh
            // table keeps the pair all or nothing, which lets parse() test newFromData alone.
            return Functions{};
        }
        return f;
    }();
    return loaded;
}

}  // namespace

GObjectPtr<RsvgHandle> SvgLibrary::parse(const std::string& bytes) {
    const auto& rsvg = functions();
    if (!rsvg.newFromData) return {};
    GError* error = nullptr;
    auto* handle = rsvg.newFromData(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error);
    GErrorPtr drop(error);
    return adopt(handle);
}

void SvgLibrary::render(RsvgHandle* svg, cairo_t* cr, const RsvgRectangle& viewport) {
    // A handle exists only once the library is loaded.
    if (svg) functions().renderDocument(svg, cr, &viewport, nullptr);
}

}  // namespace qel
