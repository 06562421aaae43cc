#include "ui/url_opener.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include "core/async.h"
#include "core/gobject_ptr.h"

namespace qel {

namespace {

UrlOpener*& installed() {
    static UrlOpener* opener = nullptr;
    return opener;
}

}  // namespace

UrlOpener& UrlOpener::current() {
    static DesktopUrlOpener desktop;
    return installed() ? *installed() : desktop;
}

void UrlOpener::install(UrlOpener* opener) { installed() = opener; }

Task<bool> DesktopUrlOpener::open(std::string url) {
    // A launch context lets the desktop show startup feedback and hand the
    // new window the focus; without a display there is none.
    GObjectPtr<GAppLaunchContext> context;
    if (GdkDisplay* display = gdk_display_get_default())
        context = adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
    auto result = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_app_info_launch_default_for_uri_async(url.c_str(), context.get(), nullptr, cb, data);
    });
    GError* error = nullptr;
    bool opened = g_app_info_launch_default_for_uri_finish(result.get(), &error);
    throwIfError(error);
    co_return opened;
}

}  // namespace qel
