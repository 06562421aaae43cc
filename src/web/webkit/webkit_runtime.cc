// The WebKit module (qel_webkit.so): the runtime behind web/web_module.h and
// its one exported symbol. Only WebKitGTK, GTK and GLib are used here.

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "core/gobject_ptr.h"
#include "web/web_module.h"
#include "web/webkit/webkit_page.h"

namespace qel {

namespace {

// Calls fn with the finished call's result once a WebKit *_async call
// completes; fn is a copyable callable taking GAsyncResult*.
template <typename F>
std::pair<GAsyncReadyCallback, gpointer> onFinish(F fn) {
    // The callable moves to the heap because the asynchronous call outlives the frame that starts
    // it. The callback takes it back into a unique_ptr, so it is freed after its one run; each
    // pair must therefore go to exactly one *_async call.
    return {[](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<F> fn(static_cast<F*>(data));
                (*fn)(result);
            },
            new F(std::move(fn))};
}

// Takes over the error and frees it on return, so the caller must not touch it afterwards. No
// error gives "", which the done callbacks here pass on as success; an error with a null message
// gives "failed" instead.
std::string errorText(GError* error) {
    if (!error) return "";
    GErrorPtr owned(error);
    return error->message ? error->message : "failed";
}

// A start passes through two stages: startContext builds a context and probe() tries it in a view
// of its own, and only probed(true) puts it into context_, on which pages and cookie calls depend.
// While a second start is under way, the earlier context_ stays in use until the new one has
// passed.
class WebKitRuntime : public WebRuntime {
public:
    void startContext(const std::string& dataDir, const std::string& cacheDir, bool sandbox,
                      const std::vector<WebCertificate>& certificates, std::function<void(bool)> done) override {
        // The probe members have room for one start, so one still under way is dropped first.
        abandonStart();
        auto context = adopt(webkit_web_context_new_with_website_data_manager(dataManager(dataDir, cacheDir)));
        watchDownloads(context.get());
        // The pages take card and wallet payments: keep their processes in
        // WebKit's sandbox. This must happen before the first web process.
        webkit_web_context_set_sandbox_enabled(context.get(), sandbox);
        for (const auto& allowed : certificates)
            webkit_web_context_allow_tls_certificate_for_host(context.get(), allowed.certificate, allowed.host.c_str());
        // Comes last because loading the page starts a web process, and the download, sandbox and
        // certificate settings have to be in place by then.
        probe(context, std::move(done));
    }

    void abandonStart() override {
        if (!probe_) return;
        // The handlers go before the view is destroyed, so that tearing it down cannot call
        // probed(). The dropped caller hears nothing: its done is cleared, not called.
        g_signal_handlers_disconnect_by_data(probe_.get(), this);
        gtk_widget_destroy(GTK_WIDGET(probe_.get()));
        probe_ = {};
        probing_ = {};
        probeDone_ = nullptr;
    }

    bool started() override { return bool(context_); }

    bool sandboxed() override { return context_ && webkit_web_context_get_sandbox_enabled(context_.get()); }

    void setDownloadHandler(DownloadHandler handler) override { downloads_ = std::move(handler); }

    std::unique_ptr<WebPage> createPage(const std::vector<std::string>& startScripts, const std::string& handlerName,
                                        WebPageEvents events) override {
        // Null until a probe has succeeded, so a caller has to wait for done(true) from
        // startContext first.
        if (!context_) return nullptr;
        return std::make_unique<WebKitPage>(context_.get(), startScripts, handlerName, std::move(events));
    }

    void allCookies(std::function<void(std::vector<WebCookie>, const std::string&)> done) override {
        fetchCookies([done = std::move(done)](GList* list, const std::string& error) {
            std::vector<WebCookie> cookies;
            for (GList* l = list; l; l = l->next) {
                auto* cookie = static_cast<SoupCookie*>(l->data);
                // A std::string cannot be built from a null pointer, so a missing field becomes an
                // empty string.
                auto text = [](const char* s) { return std::string(s ? s : ""); };
                cookies.push_back({text(soup_cookie_get_domain(cookie)), text(soup_cookie_get_name(cookie)),
                                   text(soup_cookie_get_value(cookie))});
            }
            done(std::move(cookies), error);
        });
    }

    void deleteCookies(const std::string& domain, const std::string& name, WebDone done) override {
        auto* manager = cookieManager();
        // Without a context there is no cookie manager and nothing to delete, which counts as
        // success.
        if (!manager) return done("");
        auto keep = GObjectPtr<WebKitCookieManager>::ref(manager);
        fetchCookies([keep, domain, name, done = std::move(done)](GList* list, const std::string& error) {
            if (!error.empty()) return done(error);
            std::vector<SoupCookie*> chosen;
            for (GList* l = list; l; l = l->next) {
                auto* cookie = static_cast<SoupCookie*>(l->data);
                const char* d = soup_cookie_get_domain(cookie);
                const char* n = soup_cookie_get_name(cookie);
                // Domain and name must both match exactly: "example.com" does not choose a cookie
                // stored for ".example.com". The copy is needed because fetchCookies frees its
                // list when this callback returns, while the deletions are still running.
                if (domain == (d ? d : "") && name == (n ? n : "")) chosen.push_back(soup_cookie_copy(cookie));
            }
            deleteEach(keep, std::move(chosen), done);
        });
    }

    void forgetSites(const std::string& dataDir, const std::string& cacheDir,
                     std::function<bool(const std::string&)> chosen, WebDone done) override {
        // The reference travels through both callbacks, so the manager lives until the fetch and
        // the removal have finished.
        auto manager = GObjectPtr<WebKitWebsiteDataManager>::ref(dataManager(dataDir, cacheDir));
        constexpr auto all = WEBKIT_WEBSITE_DATA_ALL;
        auto [callback, data] = onFinish([manager, chosen = std::move(chosen), done](GAsyncResult* fetched) {
            GError* error = nullptr;
            GList* records = webkit_website_data_manager_fetch_finish(manager.get(), fetched, &error);
            if (error) return done(errorText(error));
            GList* picked = nullptr;
            for (GList* l = records; l; l = l->next) {
                auto* record = static_cast<WebKitWebsiteData*>(l->data);
                const char* name = webkit_website_data_get_name(record);
                // Each chosen record gets a reference of its own, because the fetched list is
                // freed with its references right after the loop. The picked list then lives until
                // the removal has finished.
                if (name && chosen(name)) picked = g_list_prepend(picked, webkit_website_data_ref(record));
            }
            g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
            // With nothing chosen the call ends as a success and no removal is started.
            if (!picked) return done("");
            auto [callback, data] = onFinish([manager, picked, done](GAsyncResult* removed) {
                GError* error = nullptr;
                webkit_website_data_manager_remove_finish(manager.get(), removed, &error);
                g_list_free_full(picked, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
                done(errorText(error));
            });
            webkit_website_data_manager_remove(manager.get(), all, picked, nullptr, callback, data);
        });
        webkit_website_data_manager_fetch(manager.get(), all, nullptr, callback, data);
    }

private:
    // The one store of cookies and site data of the process, shared by the
    // runtime and by forgetting a site when no page was ever shown.
    WebKitWebsiteDataManager* dataManager(const std::string& dataDir, const std::string& cacheDir) {
        // The directories count on the first call only; later calls get the same manager whatever
        // they pass. The cookie file is set up in the same step, so startContext and forgetSites
        // work on the same storage whichever comes first.
        if (!dataManager_) {
            dataManager_ = adopt(webkit_website_data_manager_new("base-data-directory", dataDir.c_str(),
                                                                 "base-cache-directory", cacheDir.c_str(), nullptr));
            auto* cookies = webkit_website_data_manager_get_cookie_manager(dataManager_.get());
            webkit_cookie_manager_set_persistent_storage(cookies, (dataDir + "/cookies.sqlite").c_str(),
                                                         WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        }
        return dataManager_.get();
    }

    WebKitCookieManager* cookieManager() {
        if (!context_) return nullptr;
        return webkit_website_data_manager_get_cookie_manager(
            webkit_web_context_get_website_data_manager(context_.get()));
    }

    // Calls done with the cookies (freed after it) or the failure.
    void fetchCookies(std::function<void(GList*, const std::string&)> done) {
        auto* manager = cookieManager();
        // A null GList is an empty list, so without a context the callers see no cookies and no
        // error.
        if (!manager) return done(nullptr, "");
        auto keep = GObjectPtr<WebKitCookieManager>::ref(manager);
        auto [callback, data] = onFinish([keep, done = std::move(done)](GAsyncResult* result) {
            GError* error = nullptr;
            GList* list = webkit_cookie_manager_get_all_cookies_finish(keep.get(), result, &error);
            done(list, errorText(error));
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        });
        webkit_cookie_manager_get_all_cookies(manager, nullptr, callback, data);
    }

    // Deletes the cookies one after another (taking them over); done gets
    // the first failure.
    static void deleteEach(GObjectPtr<WebKitCookieManager> manager, std::vector<SoupCookie*> cookies, WebDone done) {
        // The end of the chain, reached at once when no cookie was chosen.
        if (cookies.empty()) return done("");
        auto* cookie = cookies.back();
        cookies.pop_back();
        // The callback takes over the cookie being deleted and the rest of the list. Of A, B and
        // C, C goes first while A and B wait in the capture; success calls deleteEach with those
        // two, failure frees C, then A and B, and reports the error. The vector holds plain
        // pointers, so copying it copies no cookie, and each path has to free every cookie once.
        auto [callback, data] = onFinish([manager, cookie, cookies, done](GAsyncResult* result) {
            GError* error = nullptr;
            webkit_cookie_manager_delete_cookie_finish(manager.get(), result, &error);
            soup_cookie_free(cookie);
            if (error) {
                for (auto* rest : cookies) soup_cookie_free(rest);
                return done(errorText(error));
            }
            deleteEach(manager, cookies, done);
        });
        webkit_cookie_manager_delete_cookie(manager.get(), cookie, nullptr, callback, data);
    }

    // A download goes only where the user chose; without a choice it is cancelled.
    void watchDownloads(WebKitWebContext* context) {
        // "decide-destination" is a signal of the download and not of the context, so it is
        // connected for each download as it starts. Both handlers get the runtime as a raw
        // pointer, which holds because qel_webkit_runtime never destroys it.
        auto onStarted = +[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
            g_signal_connect(download, "decide-destination", G_CALLBACK(decideDownload), self);
        };
        g_signal_connect(context, "download-started", G_CALLBACK(onStarted), this);
    }

    static gboolean decideDownload(WebKitDownload* download, char* suggested, gpointer self) {
        // Looked up when the destination is decided, so a handler set after the download began
        // still counts.
        auto& handler = static_cast<WebKitRuntime*>(self)->downloads_;
        if (!handler) {
            webkit_download_cancel(download);
            return TRUE;
        }
        GtkWindow* parent = nullptr;
        // gtk_widget_get_toplevel returns the topmost widget even when that is no window, hence
        // the check. Without a view or a window the handler gets a null parent.
        if (auto* view = webkit_download_get_web_view(download))
            if (auto* top = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
        // The user's choice may arrive after this signal handler has returned, so the callback
        // keeps the download alive with its own reference.
        auto keep = GObjectPtr<WebKitDownload>::ref(download);
        handler(suggested ? suggested : "", parent, [keep](std::optional<std::string> path) {
            if (path)
                webkit_download_set_destination(keep.get(), path->c_str());
            else
                webkit_download_cancel(keep.get());
        });
        return TRUE;  // the destination comes later, or the download is cancelled
    }

    // Shows an empty page in a view of its own: done(true) when a web
    // process of this context started and drew it, done(false) when the
    // process died.
    void probe(GObjectPtr<WebKitWebContext> context, std::function<void(bool)> done) {
        // Stored before the load begins, because probed() reads the context and the caller from
        // these members.
        probing_ = context;
        probeDone_ = std::move(done);
        // A new widget carries a floating reference; g_object_ref_sink turns it into a full one
        // for probe_ to own, as the view is never put into a container.
        probe_ = adopt(WEBKIT_WEB_VIEW(
            g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), nullptr))));
        auto onLoad = +[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
            if (event == WEBKIT_LOAD_FINISHED) static_cast<WebKitRuntime*>(self)->probed(true);
        };
        auto onGone = +[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
            static_cast<WebKitRuntime*>(self)->probed(false);
        };
        g_signal_connect(probe_.get(), "load-changed", G_CALLBACK(onLoad), this);
        g_signal_connect(probe_.get(), "web-process-terminated", G_CALLBACK(onGone), this);
        webkit_web_view_load_html(probe_.get(), "<!doctype html><title></title>", "about:blank");
    }

    void probed(bool shown) {
        // Both are taken out before abandonStart() clears the members. context_ is set before done
        // runs, so done(true) may create pages at once, and with the probe state already empty it
        // may also begin another start. A failed probe leaves context_ as it was: null after a
        // first attempt, the earlier context after a later one.
        auto context = probing_;
        auto done = std::move(probeDone_);
        abandonStart();
        if (shown) context_ = context;
        if (done) done(shown);
    }

    GObjectPtr<WebKitWebsiteDataManager> dataManager_;
    GObjectPtr<WebKitWebContext> context_;
    DownloadHandler downloads_;
    // The start under way: its context, its empty page and its caller.
    GObjectPtr<WebKitWebContext> probing_;
    GObjectPtr<WebKitWebView> probe_;
    std::function<void(bool)> probeDone_;
};

}  // namespace

}  // namespace qel

// A version other than webModuleVersion gets null, so a program built for another interface never
// receives an object whose virtual calls it would misread. The first matching call creates the
// runtime and later ones return the same pointer, which the caller must not delete.
extern "C" __attribute__((visibility("default"))) qel::WebRuntime* qel_webkit_runtime(int version) {
    if (version != qel::webModuleVersion) return nullptr;
    // Never destroyed: WebKit stays loaded until the process ends.
    static auto* runtime = new qel::WebKitRuntime;
    return runtime;
}
