#pragma once

#include <webkit/webkit.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/platform/WebView.h"
#include "core/platform/WindowDescription.h"
#include "platform/linux/glib/GObjectPtr.h"
#include "platform/linux/gtk/PageLoadDeadline.h"

namespace orvex {

class EventLoop;
class OrvexApplication;

// The main web view: WebKitGTK with the bootstrap script and the script channels of the
// window description. Its navigation, load, file-chooser and script-message events go to the
// OrvexApplication as plain values; the decisions come back and are carried out here.
//
// The sender of a script message is known only through the web-process extension (see
// webextension/): messages that reach WebKit's own handlers directly name no frame, so they
// are passed on as coming from an unknown sub-frame, which every channel's gate refuses.
class WebKitView final : public WebView {
  public:
    WebKitView(const WindowDescription& description, OrvexApplication& receiver, EventLoop& loop);
    ~WebKitView() override;
    WebKitView(const WebKitView&) = delete;
    WebKitView& operator=(const WebKitView&) = delete;

    // Loads the extension from `directory` into every web process of the default context,
    // with the channels of `description`. Call before the first web view exists.
    static void configureWebProcesses(const std::filesystem::path& directory,
                                      const WindowDescription& description);

    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
    WebKitWebView* view() const { return view_.get(); }
    // A WebKit editing command (WEBKIT_EDITING_COMMAND_COPY ...).
    void executeEditingCommand(const char* command);
    // The page background before the page paints.
    void setBackground(const GdkRGBA& colour);

    std::optional<std::string> url() const override;
    void load(const std::string& url, Duration timeout) override;
    void reload(Duration timeout) override;
    bool isLoading() const override;
    void askToClose(std::function<void(bool)> answer) override;
    void releasePage() override;
    bool isReleased() const override { return releasedURL_.has_value(); }
    void setCookie(const Cookie& cookie, std::function<void(Outcome<void>)> done) override;
    void evaluateJavaScript(const std::string& script) override;
    void callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                             std::function<void(Outcome<nlohmann::json>)> done) override;

  private:
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error,
                               gpointer self);
    static gboolean runFileChooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                   gpointer self);
    static gboolean userMessageReceived(WebKitWebView*, WebKitUserMessage* message, gpointer self);
    static void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
    static void closeRequested(WebKitWebView*, gpointer self);
    static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static gboolean unverifiedReplyMessage(WebKitUserContentManager*, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer self);

    void openPanel(WebKitFileChooserRequest* request, bool directories);
    void startWebProcess();
    void loadTimedOut(bool committed);

    OrvexApplication& receiver_;
    GObjectPtr<WebKitUserContentManager> contentManager_;
    GObjectPtr<WebKitWebView> view_;
    GObjectPtr<GCancellable> cancellable_;
    std::set<std::string, std::less<>> plainChannels_;
    std::string replyChannel_;
    // An empty document started the web process and nothing else was loaded since.
    bool warmingUp_ = false;
    guint warmUpSource_ = 0;
    // The answer awaited from the page to askToClose.
    std::function<void(bool)> closeAnswer_;
    // The page shown when the page was released; until the next load.
    std::optional<std::string> releasedURL_;
    guint trimSource_ = 0;
    // The time-out of the load the application asked for.
    PageLoadDeadline loadDeadline_;
};

}  // namespace orvex
