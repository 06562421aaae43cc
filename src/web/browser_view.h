#pragma once
// One page view of the embedded browser (a WebKitWebView of the WebKit
// module). Made by EmbeddedBrowser::createView; every operation completes
// later, and after release every operation does nothing (evaluate gives no
// value).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/future.h"
#include "core/task.h"
#include "web/embedded_browser.h"
#include "web/web_module.h"

namespace qel {

// Raised when a page script throws or cannot be run.
class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BrowserView : public std::enable_shared_from_this<BrowserView> {
public:
    using MessageHandler = std::function<void(const std::string& text)>;

    BrowserView(WebRuntime& runtime, std::vector<PageScript> scripts, UrlHandler pageUrlChanged, UrlHandler pageLoaded);
    ~BrowserView();
    BrowserView(const BrowserView&) = delete;
    BrowserView& operator=(const BrowserView&) = delete;

    // Loads url and completes when that first load has ended (loaded or
    // failed; a failed load shows the engine's error page). Fails when the
    // page's process died or the view was released meanwhile; a later open
    // then tries again.
    Task<void> open(std::string url);
    // Loads another URL in the same view; completes once the load started.
    Task<void> navigate(std::string url);
    // The text form of a script expression's value in the current page.
    // Throws ScriptError when the script throws.
    Task<std::optional<std::string>> evaluate(std::string expression);
    // Gives pages one channel per name: a page calls
    // window.external.JavaScriptChannel(name, text) and handler gets text
    // unchanged. Only top-level pages on the origin of scopeUrl (scheme, host
    // and port) and https pages of its host's subdomains on the default port
    // get the channels (an empty scopeUrl: every page); messages from other
    // pages or frames are dropped. A later call replaces the channels.
    Task<void> setChannels(std::vector<std::string> names, MessageHandler handler, std::string scopeUrl);
    // Addresses the view never loads: a URL of a scheme the view does not
    // show (mailto:, tg:, smb:, ...) in any frame, and whatever anyFrame
    // names; and as its page (a main-frame load or a new window) whatever
    // topLevel names, which frames inside a page may still load. Each one
    // goes to leave, from the main loop.
    void setWayOut(std::function<bool(const std::string& url)> anyFrame,
                   std::function<bool(const std::string& url)> topLevel, UrlHandler leave);
    // Where a failed load of the page itself goes (from the main loop): a
    // server error (HTTP status 500 or more, which the view does not show),
    // no answer at all, a refused TLS certificate or an answer that broke
    // off. A page that setWayOut's topLevel names and that fails before any
    // answer or on its certificate goes to leave instead. Loads that were
    // stopped or replaced are no failure.
    void setFailed(UrlHandler failed) { failed_ = std::move(failed); }
    // One step back in the page history.
    Task<void> historyBack();
    // Waits for a pending open, then closes the view once.
    Task<void> release();

    // True once open completed, until release.
    bool isReady() const { return ready_ && !released_; }
    bool released() const { return released_; }
    // The display element; null after release. It fills its area and takes
    // pointer, wheel, keyboard and input-method input.
    GtkWidget* widget() const;
    // The main page's current URL ("" when none).
    std::string url() const;

private:
    WebPageEvents events();
    void onUri();
    void onLoadStarted();
    void onLoadFinished();
    void onProcessGone();
    void onDestroyed();
    void onMessage(const std::string& posted);
    // Hands text to a handler from the main loop (not from inside WebKit's
    // signal), unless the view is released by then.
    void deliver(const std::function<void(const std::string&)>& handler, std::string text);
    Task<void> runLoadEndScripts(std::uint64_t load);
    Task<std::optional<std::string>> evaluateIn(std::string script);
    bool channelsReach(const std::string& pageUrl) const;
    // The navigation, new-window and response decisions; true when taken.
    bool divert(const std::string& target, WebRequest kind, int status);
    void onLoadFailed(const std::string& url, WebLoadFailure how);
    void leave(std::string url);

    std::unique_ptr<WebPage> page_;
    std::vector<PageScript> scripts_;
    UrlHandler pageUrlChanged_;
    UrlHandler pageLoaded_;
    std::optional<Future<void>> opening_;
    bool ready_ = false;
    bool releasing_ = false;  // release was called
    bool released_ = false;   // the view is closed
    // Counts page loads, so that the end of an old load's scripts does not
    // report a page that is no longer shown.
    std::uint64_t load_ = 0;
    bool loadFailed_ = false;
    std::string lastUrl_;

    std::function<bool(const std::string&)> anyFrameOut_;
    std::function<bool(const std::string&)> topLevelOut_;
    UrlHandler leave_;
    UrlHandler failed_;

    // Channels: the names, the handler, the pages allowed to use them, and
    // the secret that only our own channel script knows, so that a frame or
    // page that calls the message handler itself is not believed.
    std::set<std::string> channels_;
    MessageHandler onMessage_;
    std::string channelScope_;
    std::string channelKey_;
};

}  // namespace qel
