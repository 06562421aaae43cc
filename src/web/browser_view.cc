#include "web/browser_view.h"

#include <sys/random.h>

#include "core/diagnostics.h"
#include "core/gobject_ptr.h"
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

BrowserView::BrowserView(WebRuntime& runtime, std::vector<PageScript> scripts, UrlHandler pageUrlChanged,
                         UrlHandler pageLoaded)
    : scripts_(std::move(scripts)), pageUrlChanged_(std::move(pageUrlChanged)), pageLoaded_(std::move(pageLoaded)) {
    std::vector<std::string> startScripts;
    for (const auto& script : scripts_)
        if (script.time == ScriptTime::atLoadStart) startScripts.push_back(script.source);
    page_ = runtime.createPage(startScripts, handlerName, events());
    if (!page_) throw std::logic_error("The embedded browser has not started");
}

// Every event goes to this view, which outlives its page.
WebPageEvents BrowserView::events() {
    WebPageEvents events;
    events.uriChanged = [this] { onUri(); };
    events.loadStarted = [this] { onLoadStarted(); };
    events.loadFinished = [this] { onLoadFinished(); };
    events.loadFailed = [this](const std::string& url, WebLoadFailure how) { onLoadFailed(url, how); };
    events.processGone = [this] { onProcessGone(); };
    events.destroyed = [this] { onDestroyed(); };
    events.message = [this](const std::string& text) { onMessage(text); };
    events.divert = [this](const std::string& url, WebRequest kind, int status) { return divert(url, kind, status); };
    return events;
}

BrowserView::~BrowserView() = default;

GtkWidget* BrowserView::widget() const { return released_ ? nullptr : page_->widget(); }

std::string BrowserView::url() const { return page_->uri(); }

Task<void> BrowserView::open(std::string url) {
    auto self = shared_from_this();
    if (released_ || releasing_) co_return;
    // A second open while one is pending waits for it; after a failed one
    // (the page's process died) the view is opened afresh.
    if (!opening_ || opening_->failed()) {
        opening_ = Future<void>();
        page_->load(url);
    }
    auto opening = *opening_;
    co_await opening;
    if (!released_ && !releasing_) ready_ = true;
}

Task<void> BrowserView::navigate(std::string url) {
    if (released_ || releasing_) co_return;
    page_->load(url);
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
    struct Result {
        std::optional<std::string> error;
        std::string text;
    };
    Future<Result> result;
    page_->evaluate(script, [result](std::optional<std::string> error, const std::string& text) mutable {
        result.resolve(Result{std::move(error), text});
    });
    auto done = co_await result;
    if (done.error) throw ScriptError(*done.error);
    co_return done.text;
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
    page_->setChannelScript(source);
    // The page already shown gets the channels now; later pages get them
    // before their own scripts run.
    if (channelsReach(url())) {
        try {
            co_await evaluateIn(source);
        } catch (const ScriptError&) {
            swallowed(G_LOG_DOMAIN, "The channel script");
        }
    }
}

Task<void> BrowserView::historyBack() {
    if (released_ || releasing_) co_return;
    page_->goBack();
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
            swallowed(G_LOG_DOMAIN, "Opening the view");
        }
    }
    if (released_) co_return;  // destroyed with its container meanwhile
    released_ = true;
    ready_ = false;
    page_->close();
}

void BrowserView::setWayOut(std::function<bool(const std::string&)> anyFrame,
                            std::function<bool(const std::string&)> topLevel, UrlHandler leave) {
    anyFrameOut_ = std::move(anyFrame);
    topLevelOut_ = std::move(topLevel);
    leave_ = std::move(leave);
}

bool BrowserView::divert(const std::string& target, WebRequest kind, int status) {
    if (kind == WebRequest::mainResponse) {
        if (topLevelOut_ && topLevelOut_(target)) {
            leave(target);
            return true;
        }
        if (status < 500) return false;
        // Turned away: the load then ends as interrupted, and the program
        // shows its own error in place of the server's page.
        deliver(failed_, target);
        return true;
    }
    const bool newWindow = kind == WebRequest::newWindow;
    if (!loadsInView(target) || (anyFrameOut_ && anyFrameOut_(target)) ||
        (newWindow && topLevelOut_ && topLevelOut_(target))) {
        leave(target);
        return true;
    }
    if (!newWindow) return false;
    // Links that want a new window open in this view: the app has one page
    // per tab and no windows of its own for the site.
    const auto scheme = lowerAscii(target.substr(0, target.find(':')));
    if (scheme == "http" || scheme == "https") page_->load(target);
    return true;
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

void BrowserView::onLoadFailed(const std::string& url, WebLoadFailure how) {
    loadFailed_ = true;
    if (how == WebLoadFailure::interrupted || releasing_) return;
    // A page meant for the system browser goes there also when the view
    // could not reach it, as it would have had it answered.
    const bool unanswered = how == WebLoadFailure::beforeResponse || how == WebLoadFailure::tls;
    if (unanswered && topLevelOut_ && topLevelOut_(url)) {
        leave(url);
        return;
    }
    if (failed_) deliver(failed_, url.empty() ? this->url() : url);
}

void BrowserView::onLoadStarted() {
    ++load_;
    loadFailed_ = false;
}

void BrowserView::onLoadFinished() {
    auto keep = shared_from_this();
    if (opening_ && !opening_->done()) opening_->resolve();
    if (!loadFailed_ && !releasing_) spawn(runLoadEndScripts(load_));
}

void BrowserView::onProcessGone() {
    auto keep = shared_from_this();
    if (opening_ && !opening_->done()) {
        opening_->reject(std::make_exception_ptr(std::runtime_error("The page's process ended")));
        return;
    }
    // Show the page again rather than a blank area.
    printProblem("Embedded browser: a page process ended; reloading " + url());
    if (!releasing_) page_->reload();
}

// The widget may be destroyed with the window or container that holds it:
// the view is closed then.
void BrowserView::onDestroyed() {
    releasing_ = true;
    released_ = true;
    ready_ = false;
    if (opening_ && !opening_->done())
        opening_->reject(std::make_exception_ptr(std::runtime_error("The view was closed")));
}

Task<void> BrowserView::runLoadEndScripts(std::uint64_t load) {
    auto self = shared_from_this();
    const auto loaded = url();
    for (const auto& script : scripts_) {
        if (script.time != ScriptTime::atLoadEnd) continue;
        try {
            co_await evaluateIn(script.source);
        } catch (const ScriptError&) {
            swallowed(G_LOG_DOMAIN, "A script at load end");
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
