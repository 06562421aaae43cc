/*
 * Wraps one WebKitGTK view and reports what happens in it through the callbacks its owner passes
 * in. GObject signals of the view and its content manager become those events, while navigations,
 * new windows and top-level answers are put to the owner's divert callback, which may turn them
 * away. The signal handlers hold a bare pointer to the page, so they are disconnected before the
 * page closes or goes. GTK may also destroy the view first; closed_ then keeps loads, reloads and
 * back steps from touching it.
 */
#include "web/webkit/webkit_page.h"

namespace qel {

namespace {

template <typename F>
void raise(const F& event) {
    if (event) event();
}

// A load the user or the program stopped, replaced or turned away is no
// failure of the page; anything else failed before or after its answer came.
WebLoadFailure failure(WebKitLoadEvent event, const GError* error) {
    // Turning an answer away in decide() ends its load with a policy error, which is why that
    // domain counts as interrupted.
    if (!error || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
        error->domain == WEBKIT_DOWNLOAD_ERROR)
        return WebLoadFailure::interrupted;
    // The event tells how far the load had come: a refused connection fails at
    // WEBKIT_LOAD_STARTED, one that breaks off in the middle of the page at WEBKIT_LOAD_COMMITTED.
    return event == WEBKIT_LOAD_STARTED ? WebLoadFailure::beforeResponse : WebLoadFailure::afterResponse;
}

}  // namespace

WebKitPage::WebKitPage(WebKitWebContext* context, const std::vector<std::string>& startScripts,
                       const std::string& handlerName, WebPageEvents events)
    : content_(adopt(webkit_user_content_manager_new())), events_(std::move(events)) {
    for (const auto& source : startScripts) {
        auto* user = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_.get(), user);
        webkit_user_script_unref(user);
    }
    auto settings = adopt(webkit_settings_new());
    // A page brought back from the back/forward cache would skip its load
    // and so its load-end scripts and the signed-in check: every page shown
    // is loaded afresh instead.
    webkit_settings_set_enable_page_cache(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    // A new widget starts with a floating reference, which g_object_ref_sink turns into one that
    // view_ owns: the view then survives being taken out of its container. The context and the
    // content manager can only be given at construction.
    view_ = adopt(WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content_.get(), "settings", settings.get(), nullptr))));
    gtk_widget_set_hexpand(GTK_WIDGET(view_.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(view_.get()), TRUE);
    connect(handlerName);
}

WebKitPage::~WebKitPage() {
    // Comes first, or destroying the view would raise events into an owner that is already letting
    // the page go.
    disconnect();
    if (!closed_) gtk_widget_destroy(GTK_WIDGET(view_.get()));
}

void WebKitPage::connect(const std::string& handlerName) {
    auto* view = view_.get();
    g_signal_connect(view, "notify::uri", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         raise(static_cast<WebKitPage*>(self)->events_.uriChanged);
                     }),
                     this);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         auto& events = static_cast<WebKitPage*>(self)->events_;
                         if (event == WEBKIT_LOAD_STARTED) raise(events.loadStarted);
                         if (event == WEBKIT_LOAD_FINISHED) raise(events.loadFinished);
                     }),
                     this);
    g_signal_connect(
        view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error, gpointer self) -> gboolean {
            const auto how = failure(event, error);
            if (auto& failed = static_cast<WebKitPage*>(self)->events_.loadFailed) failed(uri ? uri : "", how);
            // The program shows its own error instead of the engine's page.
            return how != WebLoadFailure::interrupted;
        }),
        this);
    g_signal_connect(
        view, "load-failed-with-tls-errors",
        G_CALLBACK(+[](WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer self) -> gboolean {
            if (auto& failed = static_cast<WebKitPage*>(self)->events_.loadFailed)
                failed(uri ? uri : "", WebLoadFailure::tls);
            return TRUE;  // handled: no "load-failed" and no error page after it
        }),
        this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                         raise(static_cast<WebKitPage*>(self)->events_.processGone);
                     }),
                     this);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* page = static_cast<WebKitPage*>(self);
                         // Set before the event, so that an owner who asks for widget() from it
                         // gets null.
                         page->closed_ = true;
                         raise(page->events_.destroyed);
                     }),
                     this);
    g_signal_connect(
        view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer self) -> gboolean { return static_cast<WebKitPage*>(self)->decide(decision, type); }),
        this);
    g_signal_connect(content_.get(), ("script-message-received::" + handlerName).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                         JSCValue* value = webkit_javascript_result_get_js_value(result);
                         // Scripts must post strings; an object or a number is dropped without an
                         // event.
                         if (!value || !jsc_value_is_string(value)) return;
                         GCharPtr text(jsc_value_to_string(value));
                         auto& message = static_cast<WebKitPage*>(self)->events_.message;
                         if (text && message) message(text.get());
                     }),
                     this);
    // Registered after the signal is connected, so that no message can come in before something
    // listens.
    webkit_user_content_manager_register_script_message_handler(content_.get(), handlerName.c_str());
}

// Both objects carry handlers with this page as their data. A second call finds none left, so the
// destructor may run it again after close().
void WebKitPage::disconnect() {
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    g_signal_handlers_disconnect_by_data(view_.get(), this);
}

// True means the request was turned away, false leaves it to WebKit's default. A web page opened
// at the top level is asked about twice: as a navigation with status 0, then as a mainResponse
// with the server's status, such as 200. Navigations inside frames are asked about as well.
bool WebKitPage::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (!events_.divert) return false;
    const char* uri = nullptr;
    WebRequest kind = WebRequest::navigation;
    int status = 0;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // WebKit tells a page's own frame from the frames inside it only
        // here, before anything of the answer is shown or its resources asked.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
        uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        kind = WebRequest::mainResponse;
        status = int(webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(response)));
    } else {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) kind = WebRequest::newWindow;
    }
    if (!uri || !*uri) return false;
    if (!events_.divert(uri, kind, status)) return false;
    webkit_policy_decision_ignore(decision);
    return true;
}

GtkWidget* WebKitPage::widget() { return closed_ ? nullptr : GTK_WIDGET(view_.get()); }

std::string WebKitPage::uri() {
    const char* uri = webkit_web_view_get_uri(view_.get());
    return uri ? uri : "";
}

void WebKitPage::load(const std::string& url) {
    if (!closed_) webkit_web_view_load_uri(view_.get(), url.c_str());
}

void WebKitPage::reload() {
    if (!closed_) webkit_web_view_reload(view_.get());
}

void WebKitPage::goBack() {
    if (!closed_ && webkit_web_view_can_go_back(view_.get())) webkit_web_view_go_back(view_.get());
}

void WebKitPage::setChannelScript(const std::string& source) {
    // Removal needs the old pointer, so it comes before the reset that drops it. The start scripts
    // stay, and the new script runs from the next document on, not in the one already shown.
    if (channelScript_) webkit_user_content_manager_remove_script(content_.get(), channelScript_.get());
    channelScript_.reset(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_.get(), channelScript_.get());
}

// done runs later from the main loop, with either an error or the result as text. It is called
// without a check, so it must not be empty.
void WebKitPage::evaluate(const std::string& script,
                          std::function<void(std::optional<std::string> error, const std::string& text)> done) {
    struct Call {
        GObjectPtr<WebKitWebView> view;  // outlives the call even if this page goes
        std::function<void(std::optional<std::string>, const std::string&)> done;
    };
    // Held by a bare pointer while WebKit runs the script; the callback takes it back into a
    // unique_ptr, so it is freed on the error path too.
    auto* call = new Call{view_, std::move(done)};
    // The null world name means the page's own script world, so the script sees the variables that
    // the page's scripts set.
    webkit_web_view_evaluate_javascript(
        view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            auto value = adopt(webkit_web_view_evaluate_javascript_finish(call->view.get(), result, &error));
            if (error) {
                GErrorPtr owned(error);
                call->done(std::string(error->message ? error->message : "script failed"), "");
                return;
            }
            // The value becomes its JavaScript text: the boolean true arrives as "true".
            GCharPtr text(value ? jsc_value_to_string(value.get()) : nullptr);
            call->done(std::nullopt, text ? text.get() : "");
        },
        call);
}

void WebKitPage::close() {
    if (closed_) return;
    // Before the destroy, so that a close by the program raises neither destroyed nor a failure of
    // the stopped load. The destroy handler is gone too, so closed_ is set by hand.
    disconnect();
    closed_ = true;
    webkit_web_view_stop_loading(view_.get());
    gtk_widget_destroy(GTK_WIDGET(view_.get()));
}

}  // namespace qel
