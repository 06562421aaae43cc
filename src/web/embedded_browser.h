#pragma once
// The embedded browser that shows the service's web pages inside the app's
// window, on WebKitGTK. It offers exactly what the web tabs use: a one-time
// start, views that run page scripts at load start and load end and report
// URL changes and finished loads, script channels from the pages back to the
// app, and the runtime's cookies.
//
// WebKitGTK is not linked into the program: the start (or forgetting a site)
// loads it with the WebKit module (web_module_loader.h), so the program
// starts without it. Without the module the start fails, as when no web
// page can be shown.
//
// Cookies and other site data persist under the user's data directory
// ("tavrio/browser", private to the user). Downloads go where the user
// chooses (DownloadChooser) or nowhere. Web content runs in WebKit's sandboxed web processes
// when the sandbox can run on this machine.

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/future.h"
#include "core/task.h"

namespace qel {

class BrowserView;

enum class ScriptTime { atLoadStart, atLoadEnd };

// A script that a view runs in every page it shows.
struct PageScript {
    std::string source;
    ScriptTime time = ScriptTime::atLoadEnd;
};

// Cookie domain → cookie name → value.
using CookieMap = std::map<std::string, std::map<std::string, std::string>>;

// Called with a page URL.
using UrlHandler = std::function<void(const std::string& url)>;

class EmbeddedBrowser {
public:
    // Starts the runtime once for the process: the shared result of the
    // start under way or done. A start that failed is tried afresh by the
    // next call. Fails when no web page can be shown on this machine.
    static Future<void> start();
    // Whether start has completed successfully.
    static bool started();
    // Whether web pages run in WebKit's sandbox (false before a start, and
    // where the sandbox cannot run).
    static bool sandboxed();

    // A new view that shows nothing until it is opened. Needs a completed
    // start (throws std::logic_error otherwise). Load-start scripts run in
    // list order at the start of every page; load-end scripts run in list
    // order, each after the previous one finished, when a page has loaded,
    // and only then pageLoaded is raised with the page's URL.
    static std::shared_ptr<BrowserView> createView(std::vector<PageScript> scripts, UrlHandler pageUrlChanged,
                                                   UrlHandler pageLoaded);

    // Every cookie of the runtime (empty before a start).
    static Task<CookieMap> allCookies();
    // Deletes the cookies of this domain with this name (every path).
    static Task<void> removeCookie(std::string domain, std::string name);

    // Deletes the cookies and other site data of domain and its subdomains,
    // whether or not the runtime was started in this process.
    static Task<void> forgetSite(std::string domain);

    // Tests only: pages from host may use the TLS certificate in this PEM
    // file (a test server's own). Call before start.
    static void allowCertificateForTests(const std::string& certFile, const std::string& host);

    // Process initialisation for the desktop program's main: a negative
    // number in the application's process. WebKit starts its helper
    // processes from its own executables, so the program never runs as one
    // of them and this is always negative. It does not load the module.
    static int initProcess(int argc, char** argv);
    // Key handler for the program's view ("key_press_event" and
    // "key_release_event"). GTK delivers key events to the web view that has
    // the focus, so the handler only lets every event go on (returns FALSE),
    // with or without the module.
    static int forwardKeyEvent(GtkWidget* widget, GdkEventKey* event, void* data);
};

}  // namespace qel
