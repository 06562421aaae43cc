#include "web/browser_view.h"

#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "core/async.h"
#include "core/json.h"
#include "core/text.h"
#include "web/url_rules.h"

namespace qel {

namespace {

// The one message handler of every view; the channels travel inside it.
constexpr const char* handlerName = "qelChannel";

std::string randomKey() {
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        auto n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += std::size_t(n);
    }
    std::string key;
    for (unsigned char b : bytes) {
        static const char digits[] = "0123456789abcdef";
        key += digits[b >> 4];
        key += digits[b & 15];
    }
    return key;
}

// Defines window.external.JavaScriptChannel(name, text) in pages on the
// scope's origin, or https pages of its subdomains on the default port (an
// empty origin: every page). Runs before any script of the page, so the
// functions it keeps are the page's untouched ones; the key stays inside the
// closure, out of the page's reach.
std::string channelScript(const std::string& key, const std::set<std::string>& names, const std::string& origin,
                          const std::string& domain) {
    Json list = Json::array();
    for (const auto& n : names) list.push_back(n);
    return "(function(){var key=" + Json(key).dump() + ",names=" + list.dump() + ",origin=" + Json(origin).dump() +
           ",domain=" + Json(domain).dump() + R"(;
var host=String(location.hostname).toLowerCase();
var sub=location.protocol==='https:'&&location.port===''&&host.length>domain.length&&host.slice(-domain.length-1)==='.'+domain;
if(origin&&location.origin!==origin&&!sub)return;
var handlers=window.webkit&&window.webkit.messageHandlers;
var channel=handlers&&handlers.)" +
           handlerName + R"(;
if(!channel)return;
var post=channel.postMessage.bind(channel),stringify=JSON.stringify,has=Array.prototype.indexOf.bind(names);
var ext=window.external;
if(!ext||typeof ext!=='object'){ext={};window.external=ext;}
ext.JavaScriptChannel=function(name,message){
name=String(name);
if(has(name)<0)throw new Error('No channel '+name);
post(stringify([key,name,String(message)]));
};
})();)";
}

// Runs fn from the main loop soon, in the order of the calls. Page events
// reach their handlers this way rather than from inside WebKit's own signal
// emission, so that a handler may close the view (a sign-out does).
void later(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

BrowserView::BrowserView(WebKitWebContext* context, std::vector<PageScript> scripts, UrlHandler pageUrlChanged,
                         UrlHandler pageLoaded)
    : scripts_(std::move(scripts)), pageUrlChanged_(std::move(pageUrlChanged)), pageLoaded_(std::move(pageLoaded)) {
    auto content = adopt(webkit_user_content_manager_new());
    for (const auto& script : scripts_) {
        if (script.time != ScriptTime::atLoadStart) continue;
        auto* user = webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), user);
        webkit_user_script_unref(user);
    }
    auto settings = adopt(webkit_settings_new());
    // A page brought back from the back/forward cache would skip its load
    // and so its load-end scripts and the signed-in check: every page shown
    // is loaded afresh instead.
    webkit_settings_set_enable_page_cache(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    view_ = adopt(WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content.get(), "settings", settings.get(), nullptr))));
    gtk_widget_set_hexpand(GTK_WIDGET(view_.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(view_.get()), TRUE);

    g_signal_connect(
        view_.get(), "notify::uri",
        G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) { static_cast<BrowserView*>(self)->onUri(); }), this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         static_cast<BrowserView*>(self)->onLoadChanged(event);
                     }),
                     this);
    g_signal_connect(view_.get(), "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer self) -> gboolean {
                         static_cast<BrowserView*>(self)->onLoadFailed();
                         return FALSE;  // the engine shows its error page
                     }),
                     this);
    g_signal_connect(view_.get(), "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                         static_cast<BrowserView*>(self)->onProcessGone();
                     }),
                     this);
    // The widget may be destroyed with the window or container that holds it:
    // the view is closed then.
    g_signal_connect(view_.get(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* view = static_cast<BrowserView*>(self);
                         view->releasing_ = true;
                         view->released_ = true;
                         view->ready_ = false;
                         if (view->opening_ && !view->opening_->done())
                             view->opening_->reject(std::make_exception_ptr(std::runtime_error("The view was closed")));
                     }),
                     this);
    g_signal_connect(
        view_.get(), "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer self) -> gboolean { return static_cast<BrowserView*>(self)->decide(decision, type); }),
        this);
    g_signal_connect(content.get(), (std::string("script-message-received::") + handlerName).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                         JSCValue* value = webkit_javascript_result_get_js_value(result);
                         if (!value || !jsc_value_is_string(value)) return;
                         GCharPtr text(jsc_value_to_string(value));
                         if (text) static_cast<BrowserView*>(self)->onMessage(text.get());
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content.get(), handlerName);
}

BrowserView::~BrowserView() {
    if (!view_) return;
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_.get()), this);
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    if (!released_) gtk_widget_destroy(GTK_WIDGET(view_.get()));
}

GtkWidget* BrowserView::widget() const { return released_ ? nullptr : GTK_WIDGET(view_.get()); }

std::string BrowserView::url() const {
    if (!view_) return "";
    const char* uri = webkit_web_view_get_uri(view_.get());
    return uri ? uri : "";
}

Task<void> BrowserView::open(std::string url) {
    auto self = shared_from_this();
    if (released_ || releasing_) co_return;
    // A second open while one is pending waits for it; after a failed one
    // (the page's process died) the view is opened afresh.
    if (!opening_ || opening_->failed()) {
        opening_ = Future<void>();
        webkit_web_view_load_uri(view_.get(), url.c_str());
    }
    auto opening = *opening_;
    co_await opening;
    if (!released_ && !releasing_) ready_ = true;
}

Task<void> BrowserView::navigate(std::string url) {
    if (released_ || releasing_) co_return;
    webkit_web_view_load_uri(view_.get(), url.c_str());
    co_return;
}

Task<std::optional<std::string>> BrowserView::evaluate(std::string expression) {
    auto self = shared_from_this();
    if (released_ || releasing_) co_return std::nullopt;
    auto value = co_await evaluateIn(std::move(expression));
    if (released_) co_return std::nullopt;
    co_return value;
}

Task<std::optional<std::string>> BrowserView::evaluateIn(std::string script) {
    auto view = view_;  // the view outlives the call even if this object goes
    auto result = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        webkit_web_view_evaluate_javascript(view.get(), script.c_str(), -1, nullptr, nullptr, nullptr, cb, data);
    });
    GError* error = nullptr;
    auto value = adopt(webkit_web_view_evaluate_javascript_finish(view.get(), result.get(), &error));
    if (error) {
        GErrorPtr owned(error);
        throw ScriptError(error->message ? error->message : "script failed");
    }
    if (!value) co_return std::string();
    GCharPtr text(jsc_value_to_string(value.get()));
    co_return std::string(text ? text.get() : "");
}

Task<void> BrowserView::setChannels(std::vector<std::string> names, MessageHandler handler, std::string scopeUrl) {
    auto self = shared_from_this();
    if (released_ || releasing_) co_return;
    channels_ = std::set<std::string>(names.begin(), names.end());
    onMessage_ = std::move(handler);
    channelScope_ = std::move(scopeUrl);
    if (channelKey_.empty()) channelKey_ = randomKey();
    std::string domain;
    if (GUriPtr uri{g_uri_parse(channelScope_.c_str(), G_URI_FLAGS_NONE, nullptr)}; uri && g_uri_get_host(uri.get()))
        domain = lowerAscii(g_uri_get_host(uri.get()));
    auto source = channelScript(channelKey_, channels_, originOf(channelScope_), domain);

    auto* content = webkit_web_view_get_user_content_manager(view_.get());
    if (channelScript_) webkit_user_content_manager_remove_script(content, channelScript_.get());
    channelScript_.reset(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, channelScript_.get());
    // The page already shown gets the channels now; later pages get them
    // before their own scripts run.
    if (channelsReach(url())) {
        try {
            co_await evaluateIn(source);
        } catch (const ScriptError&) {
        }
    }
}

Task<void> BrowserView::historyBack() {
    if (released_ || releasing_) co_return;
    if (webkit_web_view_can_go_back(view_.get())) webkit_web_view_go_back(view_.get());
    co_return;
}

Task<void> BrowserView::release() {
    auto self = shared_from_this();
    if (released_ || releasing_) co_return;
    releasing_ = true;
    if (opening_ && !opening_->done()) {
        try {
            co_await *opening_;
        } catch (...) {
        }
    }
    if (released_) co_return;  // destroyed with its container meanwhile
    released_ = true;
    ready_ = false;
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_.get()), this);
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    webkit_web_view_stop_loading(view_.get());
    gtk_widget_destroy(GTK_WIDGET(view_.get()));
}

void BrowserView::setWayOut(std::function<bool(const std::string&)> anyFrame,
                            std::function<bool(const std::string&)> topLevel, UrlHandler leave) {
    anyFrameOut_ = std::move(anyFrame);
    topLevelOut_ = std::move(topLevel);
    leave_ = std::move(leave);
}

bool BrowserView::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // WebKit tells a page's own frame from the frames inside it only
        // here, before anything of the answer is shown or its resources asked.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (!uri || !topLevelOut_ || !topLevelOut_(uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        leave(uri);
        return TRUE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    if (target.empty()) return FALSE;
    const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!loadsInView(target) || (anyFrameOut_ && anyFrameOut_(target)) ||
        (newWindow && topLevelOut_ && topLevelOut_(target))) {
        webkit_policy_decision_ignore(decision);
        leave(target);
        return TRUE;
    }
    if (!newWindow) return FALSE;
    // Links that want a new window open in this view: the app has one page
    // per tab and no windows of its own for the site.
    const auto scheme = lowerAscii(target.substr(0, target.find(':')));
    if (scheme == "http" || scheme == "https") webkit_web_view_load_uri(view_.get(), target.c_str());
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void BrowserView::leave(std::string url) {
    if (leave_ && !url.empty()) deliver(leave_, std::move(url));
}

void BrowserView::onUri() {
    auto current = url();
    if (current.empty() || current == lastUrl_) return;
    lastUrl_ = current;
    deliver(pageUrlChanged_, current);
}

void BrowserView::deliver(const std::function<void(const std::string&)>& handler, std::string text) {
    if (!handler || releasing_) return;
    std::weak_ptr<BrowserView> self = weak_from_this();
    later([self, handler, text = std::move(text)] {
        auto view = self.lock();
        if (view && !view->releasing_) handler(text);
    });
}

void BrowserView::onLoadChanged(int event) {
    auto keep = shared_from_this();
    if (event == WEBKIT_LOAD_STARTED) {
        ++load_;
        loadFailed_ = false;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (opening_ && !opening_->done()) opening_->resolve();
    if (!loadFailed_ && !releasing_) spawn(runLoadEndScripts(load_));
}

void BrowserView::onLoadFailed() { loadFailed_ = true; }

void BrowserView::onProcessGone() {
    auto keep = shared_from_this();
    if (opening_ && !opening_->done()) {
        opening_->reject(std::make_exception_ptr(std::runtime_error("The page's process ended")));
        return;
    }
    // Show the page again rather than a blank area.
    std::fprintf(stderr, "Embedded browser: a page process ended; reloading %s\n", url().c_str());
    if (!releasing_) webkit_web_view_reload(view_.get());
}

Task<void> BrowserView::runLoadEndScripts(std::uint64_t load) {
    auto self = shared_from_this();
    const auto loaded = url();
    for (const auto& script : scripts_) {
        if (script.time != ScriptTime::atLoadEnd) continue;
        try {
            co_await evaluateIn(script.source);
        } catch (const ScriptError&) {
        }
        if (releasing_ || load_ != load) co_return;
    }
    deliver(pageLoaded_, loaded);
}

bool BrowserView::channelsReach(const std::string& pageUrl) const {
    return channelScope_.empty() || inServiceScope(pageUrl, channelScope_);
}

void BrowserView::onMessage(const std::string& posted) {
    if (releasing_ || !onMessage_ || channelKey_.empty()) return;
    auto json = parseJson(posted);
    if (!json || !json->is_array() || json->size() != 3) return;
    const auto& parts = *json;
    if (!parts[0].is_string() || !parts[1].is_string() || !parts[2].is_string()) return;
    if (parts[0].get<std::string>() != channelKey_) return;
    if (!channels_.count(parts[1].get<std::string>())) return;
    // The page shown now must be one of the allowed pages too: a message
    // from a page that is being left for another site is dropped.
    if (!channelsReach(url())) return;
    deliver(onMessage_, parts[2].get<std::string>());
}

}  // namespace qel
