/*
 * Loads the WebKit module on first use and keeps its one runtime for the rest of the process.
 * Later calls return the stored pointer, while a failed load throws and stores nothing, so the
 * next call tries again. A test path therefore has an effect only until a load has succeeded.
 */
#include "web/web_module_loader.h"

#include <dlfcn.h>
#include <gmodule.h>

#include <stdexcept>

#include "core/gobject_ptr.h"

namespace qel {

namespace {

WebRuntime*& moduleRuntime() {
    static WebRuntime* loaded = nullptr;
    return loaded;
}

std::string& pathForTests() {
    static std::string path;
    return path;
}

// qel_webkit.so in the directory of the file this code was loaded from.
std::string modulePath() {
    if (!pathForTests().empty()) return pathForTests();
    Dl_info info{};
    // dladdr finds the binary that holds loadWebRuntime: from "/opt/app/program" the result is
    // "/opt/app/qel_webkit.so".
    if (!dladdr(reinterpret_cast<void*>(&loadWebRuntime), &info) || !info.dli_fname)
        throw std::runtime_error("The embedded browser's module cannot be located");
    GCharPtr dir(g_path_get_dirname(info.dli_fname));
    return std::string(dir.get()) + "/qel_webkit.so";
}

}  // namespace

WebRuntime& loadWebRuntime() {
    if (moduleRuntime()) return *moduleRuntime();
    const auto path = modulePath();
    // Local binding: WebKit's symbols stay out of the program's namespace.
    GModule* module = g_module_open(path.c_str(), GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    if (!module) throw std::runtime_error(std::string("The embedded browser is not available: ") + g_module_error());
    gpointer factory = nullptr;
    WebRuntime* loaded = nullptr;
    if (g_module_symbol(module, webModuleFactory, &factory) && factory)
        loaded = reinterpret_cast<WebRuntime* (*)(int)>(factory)(webModuleVersion);
    // A missing factory and a refused version both end here. The module is closed again, which is
    // possible only before it is made resident.
    if (!loaded) {
        g_module_close(module);
        throw std::runtime_error("The embedded browser's module " + path + " does not fit this program");
    }
    // WebKit cannot be unloaded once it ran.
    g_module_make_resident(module);
    moduleRuntime() = loaded;
    return *loaded;
}

WebRuntime* loadedWebRuntime() { return moduleRuntime(); }

void useWebModuleForTests(const std::string& path) { pathForTests() = path; }

}  // namespace qel
