#pragma once
// The images that ship with the application (assets/flags, assets/icons,
// assets/social), found beside the program and read once per run without
// blocking the main loop. Every widget that shows the same file shares one
// read and one decoded image.
//
// Header-only so that the widgets of src/geo can use it without linking the
// screens library.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <string>

#include "core/files.h"
#include "core/future.h"
#include "core/gobject_ptr.h"

namespace qel {

// The folder of the shipped files: QEL_ASSETS_DIR when set (tests and
// development runs), else "assets" beside the program.
inline std::string assetsDir() {
    if (const char* env = std::getenv("QEL_ASSETS_DIR"); env && *env) return env;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "assets";
    std::string path(exe, std::size_t(n));
    return path.substr(0, path.rfind('/')) + "/assets";
}

inline std::string assetPath(const std::string& relative) { return assetsDir() + "/" + relative; }

// Shipped files being read right now (tests wait for 0 before a screenshot).
inline int& assetLoadsPending() {
    static int pending = 0;
    return pending;
}

namespace detail {

template <typename T>
Task<T> counted(Task<T> load) {
    ++assetLoadsPending();
    T value = co_await std::move(load);
    --assetLoadsPending();
    co_return value;
}

inline Task<GObjectPtr<RsvgHandle>> loadSvg(std::string relative) {
    // Named values, not temporaries, inside co_await: GCC 12 mishandles those.
    auto reading = readFile(assetPath(relative));
    auto bytes = co_await std::move(reading);
    if (!bytes) co_return GObjectPtr<RsvgHandle>();
    GError* error = nullptr;
    auto* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes->data()), bytes->size(), &error);
    GErrorPtr drop(error);
    co_return adopt(handle);
}

inline Task<GObjectPtr<GdkPixbuf>> decodeImage(std::optional<std::string> bytes) {
    if (!bytes || bytes->empty()) co_return GObjectPtr<GdkPixbuf>();
    auto loader = adopt(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    bool ok =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), &error);
    GErrorPtr dropWrite(error);
    error = nullptr;
    ok = gdk_pixbuf_loader_close(loader.get(), &error) && ok;
    GErrorPtr dropClose(error);
    if (!ok) co_return GObjectPtr<GdkPixbuf>();
    co_return GObjectPtr<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

inline Task<GObjectPtr<GdkPixbuf>> loadImage(std::string relative) {
    auto reading = readFile(assetPath(relative));
    auto bytes = co_await std::move(reading);
    auto decoding = decodeImage(std::move(bytes));
    co_return co_await std::move(decoding);
}

}  // namespace detail

// A shipped SVG file ("icons/power.svg"); an empty pointer when it cannot be read.
inline Future<GObjectPtr<RsvgHandle>> svgAsset(const std::string& relative) {
    static std::map<std::string, Future<GObjectPtr<RsvgHandle>>> cache;
    auto it = cache.find(relative);
    if (it == cache.end()) it = cache.emplace(relative, share(detail::counted(detail::loadSvg(relative)))).first;
    return it->second;
}

// A shipped PNG file ("flags/us.png"); an empty pointer when it cannot be read.
inline Future<GObjectPtr<GdkPixbuf>> imageAsset(const std::string& relative) {
    static std::map<std::string, Future<GObjectPtr<GdkPixbuf>>> cache;
    auto it = cache.find(relative);
    if (it == cache.end()) it = cache.emplace(relative, share(detail::counted(detail::loadImage(relative)))).first;
    return it->second;
}

}  // namespace qel
