#include "web/embedded_browser.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/async.h"
#include "core/files.h"
#include "core/gobject_ptr.h"
#include "core/paths.h"
#include "core/process.h"
#include "web/browser_view.h"
#include "web/download_chooser.h"
#include "web/url_rules.h"

namespace qel {

namespace {

using CookiePtr = GPtr<SoupCookie, soup_cookie_free>;

// How long a web process may take to show its first, empty page.
constexpr std::int64_t probeLimitMs = 30'000;

std::optional<Future<void>>& startResult() {
    static std::optional<Future<void>> result;
    return result;
}

GObjectPtr<WebKitWebContext>& runtimeContext() {
    static GObjectPtr<WebKitWebContext> context;
    return context;
}

struct AllowedCertificate {
    GObjectPtr<GTlsCertificate> certificate;
    std::string host;
};

std::vector<AllowedCertificate>& allowedCertificates() {
    static std::vector<AllowedCertificate> allowed;
    return allowed;
}

Task<bool> isDirectory(std::string path) {
    auto file = adopt(g_file_new_for_path(path.c_str()));
    auto result = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_query_info_async(file.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NONE, G_PRIORITY_DEFAULT,
                                nullptr, cb, data);
    });
    auto info = adopt(g_file_query_info_finish(file.get(), result.get(), nullptr));
    co_return info&& g_file_info_get_file_type(info.get()) == G_FILE_TYPE_DIRECTORY;
}

std::string browserBase() { return dataDir() + "/tavrio/browser"; }

// Makes the browser's directories, private to the user (also when an older
// version made them open to all), and the cookie database private before
// the engine first writes it (SQLite gives its journals the same mode).
Task<void> prepareDirectories() {
    const std::string base = browserBase();
    const std::vector<std::string> dirs = {base, base + "/data", base + "/cache"};
    for (const auto& dir : dirs) {
        co_await makeDirectories(dir);
        if (!co_await isDirectory(dir)) throw std::runtime_error("No directory for the browser's data");
        g_chmod(dir.c_str(), 0700);
    }
    const auto cookies = base + "/data/cookies.sqlite";
    int fd = g_open(cookies.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600);
        close(fd);
    }
}

// The one store of cookies and site data of the process, shared by the
// runtime and by sign-out when no page was ever shown.
GObjectPtr<WebKitWebsiteDataManager>& dataManager() {
    static GObjectPtr<WebKitWebsiteDataManager> manager;
    if (!manager) {
        const std::string data = browserBase() + "/data", cache = browserBase() + "/cache";
        manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                        cache.c_str(), nullptr));
        auto cookies = webkit_website_data_manager_get_cookie_manager(manager.get());
        webkit_cookie_manager_set_persistent_storage(cookies, (data + "/cookies.sqlite").c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    return manager;
}

// A download goes only where the user chose; without a choice it is cancelled.
Task<void> placeDownload(GObjectPtr<WebKitDownload> download, std::string suggested) {
    GtkWindow* parent = nullptr;
    if (auto* view = webkit_download_get_web_view(download.get()))
        if (auto* top = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
    std::optional<std::string> path;
    try {
        path = co_await DownloadChooser::current().choose(std::move(suggested), parent);
    } catch (...) {
    }
    if (path)
        webkit_download_set_destination(download.get(), path->c_str());
    else
        webkit_download_cancel(download.get());
}

void watchDownloads(WebKitWebContext* context) {
    auto onDecide = +[](WebKitDownload* download, char* suggested, gpointer) -> gboolean {
        spawn(placeDownload(GObjectPtr<WebKitDownload>::ref(download), suggested ? suggested : ""));
        return TRUE;  // the destination comes later, or the download is cancelled
    };
    auto onStarted = +[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
        g_signal_connect(download, "decide-destination", G_CALLBACK(data), nullptr);
    };
    g_signal_connect(context, "download-started", G_CALLBACK(onStarted), reinterpret_cast<gpointer>(onDecide));
}

GObjectPtr<WebKitWebContext> makeContext(bool sandbox) {
    auto context = adopt(webkit_web_context_new_with_website_data_manager(dataManager().get()));
    watchDownloads(context.get());
    // The pages take card and wallet payments: keep their processes in
    // WebKit's sandbox. This must happen before the first web process.
    webkit_web_context_set_sandbox_enabled(context.get(), sandbox);
    for (const auto& allowed : allowedCertificates())
        webkit_web_context_allow_tls_certificate_for_host(context.get(), allowed.certificate.get(),
                                                          allowed.host.c_str());
    return context;
}

// Shows an empty page in a view of its own: true when a web process of this
// context started and drew it, false when the process died or never came.
Task<bool> probe(GObjectPtr<WebKitWebContext> context) {
    struct Probe {
        Future<bool> done;
    };
    auto state = std::make_shared<Probe>();
    auto view = adopt(
        WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), nullptr))));
    auto onLoad = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED) static_cast<Probe*>(data)->done.resolve(true);
    };
    auto onGone = +[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        static_cast<Probe*>(data)->done.resolve(false);
    };
    g_signal_connect(view.get(), "load-changed", G_CALLBACK(onLoad), state.get());
    g_signal_connect(view.get(), "web-process-terminated", G_CALLBACK(onGone), state.get());
    Timer limit(probeLimitMs, [state] { state->done.resolve(false); });
    webkit_web_view_load_html(view.get(), "<!doctype html><title></title>", "about:blank");
    bool ok = co_await state->done;
    g_signal_handlers_disconnect_by_data(view.get(), state.get());
    gtk_widget_destroy(GTK_WIDGET(view.get()));
    co_return ok;
}

// WebKit aborts the whole program when bubblewrap fails to start a web
// process, so whether it can run here is tried first with a harmless command
// that needs the same kernel features.
Task<bool> sandboxRuns() {
    try {
        // Named values before co_await (see GCC 12 in core/task.h).
        std::vector<std::string> argv = {"bwrap",
                                         "--ro-bind",
                                         "/",
                                         "/",
                                         "--dev",
                                         "/dev",
                                         "--proc",
                                         "/proc",
                                         "--unshare-pid",
                                         "--unshare-ipc",
                                         "--unshare-uts",
                                         "--die-with-parent",
                                         "true"};
        ProcessOptions options;
        options.timeoutMs = 10'000;
        auto result = co_await runProcess(std::move(argv), options);
        co_return result.exitStatus == 0;
    } catch (...) {
        co_return false;
    }
}

Task<void> startRuntime() {
    // Without a place for the cookies the pages cannot stay signed in.
    co_await prepareDirectories();
    std::vector<bool> modes = {false};
    if (co_await sandboxRuns())
        modes.insert(modes.begin(), true);
    else
        std::fprintf(stderr, "Embedded browser: the web process sandbox cannot run here; web pages run without it\n");
    for (bool sandbox : modes) {
        auto context = makeContext(sandbox);
        if (co_await probe(context)) {
            runtimeContext() = context;
            co_return;
        }
        if (sandbox)
            std::fprintf(stderr, "Embedded browser: no web process started in the sandbox; trying without it\n");
    }
    throw std::runtime_error("The embedded browser could not start a web process");
}

WebKitCookieManager* cookieManager() {
    auto* context = runtimeContext().get();
    if (!context) return nullptr;
    return webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context));
}

Task<std::vector<CookiePtr>> fetchCookies() {
    std::vector<CookiePtr> cookies;
    auto* manager = cookieManager();
    if (!manager) co_return cookies;
    auto keep = GObjectPtr<WebKitCookieManager>::ref(manager);
    auto result = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        webkit_cookie_manager_get_all_cookies(manager, nullptr, cb, data);
    });
    GError* error = nullptr;
    GList* list = webkit_cookie_manager_get_all_cookies_finish(manager, result.get(), &error);
    throwIfError(error);
    for (GList* l = list; l; l = l->next) cookies.emplace_back(static_cast<SoupCookie*>(l->data));
    g_list_free(list);
    co_return cookies;
}

}  // namespace

Future<void> EmbeddedBrowser::start() {
    auto& result = startResult();
    if (!result || result->failed()) result = share(startRuntime());
    return *result;
}

bool EmbeddedBrowser::started() { return bool(runtimeContext()); }

bool EmbeddedBrowser::sandboxed() {
    return runtimeContext() && webkit_web_context_get_sandbox_enabled(runtimeContext().get());
}

std::shared_ptr<BrowserView> EmbeddedBrowser::createView(std::vector<PageScript> scripts, UrlHandler pageUrlChanged,
                                                         UrlHandler pageLoaded) {
    if (!runtimeContext()) throw std::logic_error("The embedded browser has not started");
    return std::make_shared<BrowserView>(runtimeContext().get(), std::move(scripts), std::move(pageUrlChanged),
                                         std::move(pageLoaded));
}

Task<CookieMap> EmbeddedBrowser::allCookies() {
    CookieMap map;
    auto cookies = co_await fetchCookies();
    for (const auto& cookie : cookies) {
        const char* domain = soup_cookie_get_domain(cookie.get());
        const char* name = soup_cookie_get_name(cookie.get());
        const char* value = soup_cookie_get_value(cookie.get());
        map[domain ? domain : ""][name ? name : ""] = value ? value : "";
    }
    co_return map;
}

Task<void> EmbeddedBrowser::removeCookie(std::string domain, std::string name) {
    auto* manager = cookieManager();
    if (!manager) co_return;
    auto keep = GObjectPtr<WebKitCookieManager>::ref(manager);
    auto cookies = co_await fetchCookies();
    for (const auto& cookie : cookies) {
        const char* d = soup_cookie_get_domain(cookie.get());
        const char* n = soup_cookie_get_name(cookie.get());
        if (domain != (d ? d : "") || name != (n ? n : "")) continue;
        auto result = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
            webkit_cookie_manager_delete_cookie(manager, cookie.get(), nullptr, cb, data);
        });
        GError* error = nullptr;
        webkit_cookie_manager_delete_cookie_finish(manager, result.get(), &error);
        throwIfError(error);
    }
}

Task<void> EmbeddedBrowser::forgetSite(std::string domain) {
    if (domain.empty()) co_return;
    if (!runtimeContext()) co_await prepareDirectories();
    auto manager = dataManager();
    constexpr auto all = WEBKIT_WEBSITE_DATA_ALL;
    auto fetched = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        webkit_website_data_manager_fetch(manager.get(), all, nullptr, cb, data);
    });
    GError* error = nullptr;
    GList* records = webkit_website_data_manager_fetch_finish(manager.get(), fetched.get(), &error);
    throwIfError(error);
    GList* chosen = nullptr;
    for (GList* l = records; l; l = l->next) {
        auto* record = static_cast<WebKitWebsiteData*>(l->data);
        const char* name = webkit_website_data_get_name(record);
        if (name && hostInDomain(name, domain)) chosen = g_list_prepend(chosen, record);
    }
    if (chosen) {
        auto removed = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
            webkit_website_data_manager_remove(manager.get(), all, chosen, nullptr, cb, data);
        });
        webkit_website_data_manager_remove_finish(manager.get(), removed.get(), &error);
    }
    g_list_free(chosen);
    g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    throwIfError(error);
}

void EmbeddedBrowser::allowCertificateForTests(const std::string& certFile, const std::string& host) {
    GError* error = nullptr;
    auto certificate = adopt(g_tls_certificate_new_from_file(certFile.c_str(), &error));
    throwIfError(error);
    allowedCertificates().push_back({certificate, host});
}

int EmbeddedBrowser::initProcess(int, char**) { return -1; }

int EmbeddedBrowser::forwardKeyEvent(GtkWidget*, GdkEventKey*, void*) { return FALSE; }

}  // namespace qel
