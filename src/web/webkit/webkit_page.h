/*
 * Holds one web view and its content manager through counted references and offers loading,
 * navigation and script evaluation on them. Copying is deleted, so the view, the channel script
 * and the events given at construction stay with a single object.
 */
#pragma once
// Inside the WebKit module (this folder): a WebPage on a WebKitWebView.

#include <webkit2/webkit2.h>

#include "core/gobject_ptr.h"
#include "web/web_module.h"

namespace qel {

class WebKitPage : public WebPage {
public:
    WebKitPage(WebKitWebContext* context, const std::vector<std::string>& startScripts, const std::string& handlerName,
               WebPageEvents events);
    ~WebKitPage() override;
    WebKitPage(const WebKitPage&) = delete;
    WebKitPage& operator=(const WebKitPage&) = delete;

    GtkWidget* widget() override;
    std::string uri() override;
    void load(const std::string& url) override;
    void reload() override;
    void goBack() override;
    void setChannelScript(const std::string& source) override;
    void evaluate(const std::string& script,
                  std::function<void(std::optional<std::string> error, const std::string& text)> done) override;
    void close() override;

private:
    void connect(const std::string& handlerName);
    void disconnect();
    bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    GObjectPtr<WebKitWebView> view_;
    GObjectPtr<WebKitUserContentManager> content_;
    // WebKitUserScript is a boxed type and no GObject, so it is released by its own unref function
    // and not through GObjectPtr.
    GPtr<WebKitUserScript, webkit_user_script_unref> channelScript_;
    WebPageEvents events_;
    bool closed_ = false;
};

}  // namespace qel
