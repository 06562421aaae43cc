#pragma once
// The seam between the program and its WebKit module (qel_webkit.so). The
// program loads the module on the first need of a web page, so that
// WebKitGTK and JavaScriptCore (and their memory) stay out of the start.
//
// Both sides compile this header and nothing else in common: plain virtual
// operations with standard, GLib and GTK types, and one C factory. The
// module holds none of the program's own code (no second copy of its
// settings, clock or other statics); everything that decides lives in the
// program, the module only drives WebKit. Every callback runs from the main
// loop, and no exception crosses the seam: failures arrive as a text.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel {

// The version of this seam: a module of another version is refused.
inline constexpr int webModuleVersion = 2;
// extern "C" WebRuntime* qel_webkit_runtime(int version): the one runtime
// of the process, or null when version is not the module's own.
inline constexpr const char* webModuleFactory = "qel_webkit_runtime";

struct WebCookie {
    std::string domain;
    std::string name;
    std::string value;
};

// A TLS certificate that pages from host may use.
struct WebCertificate {
    GTlsCertificate* certificate = nullptr;
    std::string host;
};

// What a page is about to do, for the program to judge.
enum class WebRequest {
    navigation,    // a load in the page or one of its frames
    newWindow,     // a link or script that wants a window of its own
    mainResponse,  // the answer for the page itself, before any of it shows
};

// How the load of a page itself ended when it did not show the page.
enum class WebLoadFailure {
    interrupted,     // stopped, replaced by another load or turned away on purpose
    beforeResponse,  // no answer came: network, name lookup, refused connection
    tls,             // the server's TLS certificate was refused
    afterResponse,   // the answer broke off while it came
};

// Failure text of an operation; empty when it succeeded.
using WebDone = std::function<void(const std::string& error)>;

struct WebPageEvents {
    std::function<void()> uriChanged;
    std::function<void()> loadStarted;
    std::function<void()> loadFinished;
    // Before loadFinished. The view shows no error page of its own: only an
    // interrupted load keeps what it showed, the program covers the rest.
    std::function<void(const std::string& url, WebLoadFailure how)> loadFailed;
    std::function<void()> processGone;
    std::function<void()> destroyed;  // the widget went with its window or container
    // A string that a page posted to the view's message handler.
    std::function<void(const std::string& text)> message;
    // True when the program takes the request: the view drops it. status is
    // the HTTP status of a main response (0 for the other kinds).
    std::function<bool(const std::string& url, WebRequest kind, int status)> divert;
};

// One WebKitWebView.
class WebPage {
public:
    virtual ~WebPage() = default;  // no event after it; destroys the widget unless closed

    // Null once closed or destroyed.
    virtual GtkWidget* widget() = 0;
    // The main page's current URL ("" when none).
    virtual std::string uri() = 0;
    virtual void load(const std::string& url) = 0;
    virtual void reload() = 0;
    virtual void goBack() = 0;  // when there is a page to go back to
    // Adds source to every top-level page at its start, in place of the
    // previous one this call added.
    virtual void setChannelScript(const std::string& source) = 0;
    // The text form of a script's value, or its failure. The view stays
    // alive until done is called, also when this object goes meanwhile.
    virtual void evaluate(const std::string& script,
                          std::function<void(std::optional<std::string> error, const std::string& text)> done) = 0;
    // Stops loading and destroys the widget; no event after it.
    virtual void close() = 0;
};

class WebRuntime {
public:
    // Asks where a download goes; answer(nothing) cancels it.
    using DownloadHandler = std::function<void(const std::string& suggestedName, GtkWindow* parent,
                                               std::function<void(std::optional<std::string> path)> answer)>;

    virtual ~WebRuntime() = default;

    // Makes a web context and shows an empty page in a view of its own;
    // done(true) when a web process drew it, and the context is the
    // runtime's from then on; done(false) when the process died. The site
    // data lives under dataDir and cacheDir as named by the first call of
    // this or forgetSites (one store for the process).
    virtual void startContext(const std::string& dataDir, const std::string& cacheDir, bool sandbox,
                              const std::vector<WebCertificate>& certificates,
                              std::function<void(bool shown)> done) = 0;
    // Gives up a start under way: done is not called.
    virtual void abandonStart() = 0;
    virtual bool started() = 0;
    virtual bool sandboxed() = 0;
    virtual void setDownloadHandler(DownloadHandler handler) = 0;

    // A view of the started context: startScripts run at the start of every
    // top-level page, and pages post to window.webkit.messageHandlers.<handlerName>.
    virtual std::unique_ptr<WebPage> createPage(const std::vector<std::string>& startScripts,
                                                const std::string& handlerName, WebPageEvents events) = 0;

    // Every cookie of the started context (none before).
    virtual void allCookies(std::function<void(std::vector<WebCookie> cookies, const std::string& error)> done) = 0;
    // Deletes the cookies of domain named name (every path).
    virtual void deleteCookies(const std::string& domain, const std::string& name, WebDone done) = 0;
    // Deletes all data of the sites that chosen picks, started or not.
    virtual void forgetSites(const std::string& dataDir, const std::string& cacheDir,
                             std::function<bool(const std::string& site)> chosen, WebDone done) = 0;
};

}  // namespace qel
