#include "web/embedded_browser.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/diagnostics.h"
#include "core/files.h"
#include "core/gobject_ptr.h"
#include "core/paths.h"
#include "core/process.h"
#include "web/browser_view.h"
#include "web/download_chooser.h"
#include "web/url_rules.h"
#include "web/web_module_loader.h"

namespace qel {

namespace {

// How long a web process may take to show its first, empty page.
constexpr std::int64_t probeLimitMs = 30'000;

std::optional<Future<void>>& startResult() {
    static std::optional<Future<void>> result;
    return result;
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
        const bool made = co_await isDirectory(dir);
        if (!made) throw std::runtime_error("No directory for the browser's data");
        g_chmod(dir.c_str(), 0700);
    }
    const auto cookies = base + "/data/cookies.sqlite";
    int fd = g_open(cookies.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600);
        close(fd);
    }
}

// A download goes only where the user chose; without a choice it is cancelled.
Task<void> placeDownload(std::string suggested, GtkWindow* parent,
                         std::function<void(std::optional<std::string>)> answer) {
    std::optional<std::string> path;
    try {
        path = co_await DownloadChooser::current().choose(std::move(suggested), parent);
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Choosing where a download goes");
    }
    answer(std::move(path));
}

// The WebKit module, loaded by the first call.
WebRuntime& runtime() {
    if (auto* loaded = loadedWebRuntime()) return *loaded;
    auto& loaded = loadWebRuntime();
    loaded.setDownloadHandler(
        [](const std::string& suggested, GtkWindow* parent, std::function<void(std::optional<std::string>)> answer) {
            spawn(placeDownload(suggested, parent, std::move(answer)));
        });
    return loaded;
}

// Whether the runtime was started (without loading the module).
bool runtimeStarted() { return loadedWebRuntime() && loadedWebRuntime()->started(); }

// Shows an empty page with a context made so: true when a web process
// started and drew it (the context is the runtime's from then on), false
// when the process died or never came.
Task<bool> tryContext(bool sandbox) {
    std::vector<WebCertificate> certificates;
    for (const auto& allowed : allowedCertificates()) certificates.push_back({allowed.certificate.get(), allowed.host});
    Future<bool> shown;
    runtime().startContext(browserBase() + "/data", browserBase() + "/cache", sandbox, certificates,
                           [shown](bool ok) mutable { shown.resolve(ok); });
    Timer limit(probeLimitMs, [shown]() mutable { shown.resolve(false); });
    bool ok = co_await shown;
    if (!ok) runtime().abandonStart();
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
        swallowed(G_LOG_DOMAIN, "Trying the web process sandbox");
        co_return false;
    }
}

Task<void> startRuntime() {
    // Without a place for the cookies the pages cannot stay signed in.
    co_await prepareDirectories();
    std::vector<bool> modes = {false};
    const bool sandboxed = co_await sandboxRuns();
    if (sandboxed)
        modes.insert(modes.begin(), true);
    else
        printProblem("Embedded browser: the web process sandbox cannot run here; web pages run without it");
    // Loading WebKit holds the main loop for a moment; by now the tab has
    // drawn what it shows meanwhile. A missing module fails the start as a
    // browser that cannot start; the one line says why the pages open in the
    // system browser (once: every tab's first load tries again).
    try {
        runtime();
    } catch (const std::exception& e) {
        static bool told = false;
        if (!std::exchange(told, true))
            printProblem(
                std::string("Embedded browser: its module could not be loaded, web pages open in the browser (") +
                e.what() + ")");
        throw;
    }
    for (bool sandbox : modes) {
        const bool started = co_await tryContext(sandbox);
        if (started) co_return;
        if (sandbox) printProblem("Embedded browser: no web process started in the sandbox; trying without it");
    }
    throw std::runtime_error("The embedded browser could not start a web process");
}

// A completion of the module's, as a future.
struct Done {
    Future<void> future;
    void operator()(const std::string& error) {
        if (error.empty())
            future.resolve();
        else
            future.reject(std::make_exception_ptr(std::runtime_error(error)));
    }
};

}  // namespace

Future<void> EmbeddedBrowser::start() {
    auto& result = startResult();
    if (!result || result->failed()) result = share(startRuntime());
    return *result;
}

bool EmbeddedBrowser::started() { return runtimeStarted(); }

bool EmbeddedBrowser::sandboxed() { return runtimeStarted() && runtime().sandboxed(); }

std::shared_ptr<BrowserView> EmbeddedBrowser::createView(std::vector<PageScript> scripts, UrlHandler pageUrlChanged,
                                                         UrlHandler pageLoaded) {
    if (!runtimeStarted()) throw std::logic_error("The embedded browser has not started");
    return std::make_shared<BrowserView>(runtime(), std::move(scripts), std::move(pageUrlChanged),
                                         std::move(pageLoaded));
}

Task<CookieMap> EmbeddedBrowser::allCookies() {
    CookieMap map;
    if (!runtimeStarted()) co_return map;
    Future<std::vector<WebCookie>> fetched;
    runtime().allCookies([fetched](std::vector<WebCookie> cookies, const std::string& error) mutable {
        if (error.empty())
            fetched.resolve(std::move(cookies));
        else
            fetched.reject(std::make_exception_ptr(std::runtime_error(error)));
    });
    for (const auto& cookie : co_await fetched) map[cookie.domain][cookie.name] = cookie.value;
    co_return map;
}

Task<void> EmbeddedBrowser::removeCookie(std::string domain, std::string name) {
    if (!runtimeStarted()) co_return;
    Done done;
    runtime().deleteCookies(domain, name, done);
    co_await done.future;
}

Task<void> EmbeddedBrowser::forgetSite(std::string domain) {
    if (domain.empty()) co_return;
    if (!runtimeStarted()) co_await prepareDirectories();
    Done done;
    runtime().forgetSites(
        browserBase() + "/data", browserBase() + "/cache",
        [domain](const std::string& site) { return hostInDomain(site, domain); }, done);
    co_await done.future;
}

void EmbeddedBrowser::allowCertificateForTests(const std::string& certFile, const std::string& host) {
    GError* error = nullptr;
    auto certificate = adopt(g_tls_certificate_new_from_file(certFile.c_str(), &error));
    throwIfError(error);
    allowedCertificates().push_back({certificate, host});
}

// Neither needs WebKit: they never load the module.
int EmbeddedBrowser::initProcess(int, char**) { return -1; }

int EmbeddedBrowser::forwardKeyEvent(GtkWidget*, GdkEventKey*, void*) { return FALSE; }

}  // namespace qel
