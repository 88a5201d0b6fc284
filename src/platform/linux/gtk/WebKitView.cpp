#include "platform/linux/gtk/WebKitView.h"

#include <memory>
#include <utility>

#include "core/app/OrvexApplication.h"
#include "core/platform/HttpClient.h"
#include "platform/linux/gtk/FrameMemory.h"
#include "platform/linux/gtk/JsonValues.h"
#include "platform/linux/gtk/LoadErrors.h"
#include "platform/linux/gtk/OwnRenderer.h"
#include "platform/linux/webextension/ScriptMessageProtocol.h"

namespace orvex {

namespace {

std::string orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

NavigationAction navigationAction(WebKitNavigationAction* action, bool hasTargetFrame) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    NavigationAction result;
    result.url = request != nullptr ? orEmpty(webkit_uri_request_get_uri(request)) : "";
    result.hasTargetFrame = hasTargetFrame;
    result.userGesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    // WebKitGTK does not say which frame a navigation targets. A link or a form is taken as
    // the main frame's, and so is anything the user started; the rest (an embedded frame
    // loading its source) as a sub-frame's.
    auto type = webkit_navigation_action_get_navigation_type(action);
    result.targetIsMainFrame = result.userGesture || type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                               type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
    return result;
}

// Holds the web view's cancellable with a C++ callback for one asynchronous call.
template <typename F>
struct AsyncCall {
    F done;
    static void finished(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
        call->done(source, result);
    }
};

// The page's timers run throttled while the window is hidden, ever more the longer it stays
// hidden, where this WebKit's feature list has it (the increase is off by default).
// ORVEX_HIDDEN_TIMER_THROTTLING=0 turns both off, for measuring.
void throttleHiddenTimers(WebKitSettings* settings) {
    const char* wanted = g_getenv("ORVEX_HIDDEN_TIMER_THROTTLING");
    const bool enabled = wanted == nullptr || g_strcmp0(wanted, "0") != 0;
    g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
    for (gsize index = 0; index < webkit_feature_list_get_length(features); ++index) {
        WebKitFeature* feature = webkit_feature_list_get(features, index);
        const char* identifier = webkit_feature_get_identifier(feature);
        if (g_strcmp0(identifier, "HiddenPageDOMTimerThrottling") == 0 ||
            g_strcmp0(identifier, "HiddenPageDOMTimerThrottlingAutoIncreases") == 0) {
            webkit_settings_set_feature_enabled(settings, feature, enabled);
        }
    }
}

}  // namespace

void WebKitView::configureWebProcesses(const std::filesystem::path& directory,
                                       const WindowDescription& description) {
    WebKitWebContext* context = webkit_web_context_get_default();
    // The sandbox hides everything it is not told about, the extension's folder included.
    webkit_web_context_add_path_to_sandbox(context, directory.c_str(), TRUE);
    std::vector<const char*> plain;
    for (const auto& channel : description.plainChannels) {
        plain.push_back(channel.c_str());
    }
    plain.push_back(nullptr);
    const char* withReply[] = {description.replyChannel.c_str(), nullptr};
    struct Setup {
        std::string directory;
        GVariantPtr channels;
    };
    auto* setup = new Setup{directory.string(),
                            GVariantPtr(g_variant_new("(^as^as)", plain.data(), withReply))};
    g_signal_connect_data(
        context, "initialize-web-process-extensions",
        G_CALLBACK(+[](WebKitWebContext* webContext, gpointer data) {
            auto* configured = static_cast<Setup*>(data);
            webkit_web_context_set_web_process_extensions_directory(webContext,
                                                                    configured->directory.c_str());
            webkit_web_context_set_web_process_extensions_initialization_user_data(
                webContext, configured->channels.get());
        }),
        setup, +[](gpointer data, GClosure*) { delete static_cast<Setup*>(data); },
        GConnectFlags{});
}

WebKitView::WebKitView(const WindowDescription& description, OrvexApplication& receiver,
                       EventLoop& loop)
    : receiver_(receiver),
      contentManager_(
          GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
      plainChannels_(description.plainChannels.begin(), description.plainChannels.end()),
      replyChannel_(description.replyChannel),
      loadDeadline_(
          loop, [this] { return webkit_web_view_is_loading(view_.get()) != FALSE; },
          [this](bool committed) { loadTimedOut(committed); }) {
    // The channel objects must exist for the page (and for the extension to bind them).
    // Messages that arrive here directly bypassed the extension and name no sender.
    for (const auto& channel : description.plainChannels) {
        webkit_user_content_manager_register_script_message_handler(contentManager_.get(),
                                                                    channel.c_str(), nullptr);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(
        contentManager_.get(), replyChannel_.c_str(), nullptr);
    std::string replySignal = "script-message-with-reply-received::" + replyChannel_;
    g_signal_connect(contentManager_.get(), replySignal.c_str(), G_CALLBACK(unverifiedReplyMessage),
                     this);

    WebKitUserScript* bootstrap = webkit_user_script_new(
        description.bootstrapScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_.get(), bootstrap);
    webkit_user_script_unref(bootstrap);

    view_ = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "user-content-manager", contentManager_.get(), nullptr))));
    // Without a GPU, compositing in software, as the window draws (see chooseOwnRenderer).
    if (!webViewMayUseGpu()) {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(view_.get()), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_widget_set_hexpand(GTK_WIDGET(view_.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(view_.get()), TRUE);

    g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(decidePolicy), this);
    g_signal_connect(view_.get(), "create", G_CALLBACK(create), this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(loadChanged), this);
    g_signal_connect(view_.get(), "load-failed", G_CALLBACK(loadFailed), this);
    g_signal_connect(view_.get(), "run-file-chooser", G_CALLBACK(runFileChooser), this);
    g_signal_connect(view_.get(), "user-message-received", G_CALLBACK(userMessageReceived), this);
    g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(webProcessTerminated), this);
    g_signal_connect(view_.get(), "close", G_CALLBACK(closeRequested), this);
    g_signal_connect(view_.get(), "script-dialog", G_CALLBACK(scriptDialog), this);
    throttleHiddenTimers(webkit_web_view_get_settings(view_.get()));
    // WebKit starts a view's web process with its first load, and the service's page is only
    // loaded once the service answers. An empty document loaded while the application waits
    // for the service starts the process meanwhile; the page's own load then reuses it.
    // Launching the process holds the main loop for a while, so it waits until the loop has
    // nothing more urgent (drawing the window).
    warmUpSource_ = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) {
            auto* self = static_cast<WebKitView*>(data);
            self->warmUpSource_ = 0;
            self->startWebProcess();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void WebKitView::startWebProcess() {
    // The empty document is nobody's navigation: its policy decisions and load events stay
    // here.
    warmingUp_ = true;
    webkit_web_view_load_html(view_.get(), "", nullptr);
}

WebKitView::~WebKitView() {
    loadDeadline_.cancel();
    if (trimSource_ != 0) {
        g_source_remove(trimSource_);
    }
    if (warmUpSource_ != 0) {
        g_source_remove(warmUpSource_);
    }
    g_cancellable_cancel(cancellable_.get());
    // No callback may reach this object once it is gone.
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_signal_handlers_disconnect_by_data(contentManager_.get(), this);
}

void WebKitView::executeEditingCommand(const char* command) {
    webkit_web_view_execute_editing_command(view_.get(), command);
}

void WebKitView::setBackground(const GdkRGBA& colour) {
    webkit_web_view_set_background_color(view_.get(), &colour);
}

std::optional<std::string> WebKitView::url() const {
    if (releasedURL_) {
        return releasedURL_->empty() ? std::nullopt : releasedURL_;
    }
    if (warmingUp_) {
        return std::nullopt;
    }
    const char* uri = webkit_web_view_get_uri(view_.get());
    if (uri == nullptr || *uri == '\0') {
        return std::nullopt;
    }
    return std::string(uri);
}

void WebKitView::load(const std::string& url, Duration timeout) {
    if (warmUpSource_ != 0) {
        g_source_remove(std::exchange(warmUpSource_, 0));
    }
    warmingUp_ = false;
    releasedURL_.reset();
    // WebKitGTK has no per-request time-out: the load is timed here.
    loadDeadline_.started(timeout);
    const auto request = GObjectPtr<WebKitURIRequest>::adopt(webkit_uri_request_new(url.c_str()));
    webkit_web_view_load_request(view_.get(), request.get());
}

void WebKitView::loadTimedOut(bool committed) {
    // Stopping it ends the load with a cancelled failure, which shows nothing; the time-out is
    // reported as the load's failure, as a time-out of the URL loading that the core's load
    // error dialog answers.
    webkit_web_view_stop_loading(view_.get());
    const Error failure = urlError(UrlError::timedOut, "The request timed out.");
    if (committed) {
        receiver_.didFailNavigation(failure);
    } else {
        receiver_.didFailProvisionalNavigation(failure);
    }
}

void WebKitView::reload(Duration timeout) {
    if (releasedURL_) {
        // A load of the address it showed starts the new process at once.
        if (auto address = std::exchange(releasedURL_, std::nullopt); !address->empty()) {
            load(*address, timeout);
        }
        return;
    }
    loadDeadline_.started(timeout);
    webkit_web_view_reload(view_.get());
}

bool WebKitView::isLoading() const {
    return webkit_web_view_is_loading(view_.get()) != FALSE;
}

void WebKitView::askToClose(std::function<void(bool)> answer) {
    closeAnswer_ = std::move(answer);
    // The page's beforeunload handlers run: the view emits "close" when none asks to stay, and
    // a before-unload dialog (answered in scriptDialog) when one does.
    webkit_web_view_try_close(view_.get());
}

void WebKitView::releasePage() {
    closeAnswer_ = nullptr;
    loadDeadline_.cancel();
    const char* uri = webkit_web_view_get_uri(view_.get());
    releasedURL_ = warmingUp_ || uri == nullptr ? std::string() : std::string(uri);
    webkit_web_view_terminate_web_process(view_.get());
    // What this process kept for the page (its last frames, the engine's side of it) is freed
    // as the process's end is seen; the free heap then goes back to the system.
    if (trimSource_ == 0) {
        trimSource_ = g_timeout_add_once(
            2000, +[](gpointer data) {
                static_cast<WebKitView*>(data)->trimSource_ = 0;
                returnFreeMemory();
            },
            this);
    }
}

void WebKitView::closeRequested(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // Only asked by askToClose: the page is never closed otherwise.
    if (auto answer = std::exchange(self->closeAnswer_, nullptr)) {
        answer(true);
    }
}

gboolean WebKitView::scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ||
        !self->closeAnswer_) {
        // WebKit's own dialog, as before.
        return FALSE;
    }
    // Nobody was asked: the page stays, as if the user had chosen to stay.
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    std::exchange(self->closeAnswer_, nullptr)(false);
    return TRUE;
}

void WebKitView::setCookie(const Cookie& cookie, std::function<void(Outcome<void>)> done) {
    // No expiry: the network process keeps it in memory and never writes it to disk. A domain
    // without a leading dot makes it host-only.
    SoupCookie* soupCookie = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(),
                                             cookie.host.c_str(), cookie.path.c_str(), -1);
    soup_cookie_set_http_only(soupCookie, cookie.httpOnly);
    soup_cookie_set_same_site_policy(soupCookie, [&] {
        switch (cookie.sameSite) {
            case Cookie::SameSite::strict:
                return SOUP_SAME_SITE_POLICY_STRICT;
            case Cookie::SameSite::lax:
                return SOUP_SAME_SITE_POLICY_LAX;
            case Cookie::SameSite::none:
                break;
        }
        return SOUP_SAME_SITE_POLICY_NONE;
    }());
    auto finished = [done = std::move(done)](GObject* source, GAsyncResult* result) {
        g_autoptr(GError) error = nullptr;
        if (webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result,
                                                    &error) == FALSE) {
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                done(std::unexpected(
                    Error(g_quark_to_string(error->domain), error->code, error->message)));
            }
            return;
        }
        done({});
    };
    using Call = AsyncCall<decltype(finished)>;
    WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(
        webkit_web_view_get_network_session(view_.get()));
    webkit_cookie_manager_add_cookie(manager, soupCookie, cancellable_.get(), &Call::finished,
                                     new Call{std::move(finished)});
    soup_cookie_free(soupCookie);
}

void WebKitView::evaluateJavaScript(const std::string& script) {
    // A released page runs nothing; a script must not start a process for an empty page.
    if (releasedURL_) {
        return;
    }
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void WebKitView::callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                                     std::function<void(Outcome<nlohmann::json>)> done) {
    if (releasedURL_) {
        done(std::unexpected(Error(g_quark_to_string(WEBKIT_JAVASCRIPT_ERROR),
                                   WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED,
                                   "The page was released while the window was hidden.")));
        return;
    }
    auto finished = [done = std::move(done)](GObject* source, GAsyncResult* result) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            return;
        }
        if (value == nullptr) {
            done(std::unexpected(
                Error(g_quark_to_string(error->domain), error->code, error->message)));
            return;
        }
        nlohmann::json json = nullptr;
        if (!jsc_value_is_undefined(value)) {
            g_autofree char* text = jsc_value_to_json(value, 0);
            if (text != nullptr) {
                json = nlohmann::json::parse(text, nullptr, false);
                if (json.is_discarded()) {
                    json = nullptr;
                }
            }
        }
        done(std::move(json));
    };
    using Call = AsyncCall<decltype(finished)>;
    webkit_web_view_call_async_javascript_function(
        view_.get(), body.c_str(), -1, javascriptArguments(arguments), nullptr, nullptr,
        cancellable_.get(), &Call::finished, new Call{std::move(finished)});
}

gboolean WebKitView::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    if (self->warmingUp_) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    PolicyDecision answer = PolicyDecision::allow;
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            answer = self->receiver_.decidePolicyForNavigationAction(
                navigationAction(action, type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION));
            break;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            WebKitURIResponse* response =
                webkit_response_policy_decision_get_response(responseDecision);
            answer = self->receiver_.decidePolicyForNavigationResponse(NavigationResponse{
                .url = response != nullptr ? orEmpty(webkit_uri_response_get_uri(response)) : "",
                .isForMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(
                                      responseDecision) != FALSE,
            });
            break;
        }
        default:
            return FALSE;
    }
    if (answer == PolicyDecision::allow) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

GtkWidget* WebKitView::create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    self->receiver_.createWebView(navigationAction(action, false));
    return nullptr;
}

void WebKitView::loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        self->loadDeadline_.committed();
    }
    if (event == WEBKIT_LOAD_FINISHED) {
        self->loadDeadline_.finished();
        if (!self->warmingUp_) {
            self->receiver_.didFinishNavigation();
        }
    }
}

gboolean WebKitView::loadFailed(WebKitWebView*, WebKitLoadEvent event, char*, GError* error,
                                gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    Error failure = loadError(*error);
    self->loadDeadline_.failed(failure.code() == static_cast<int>(UrlError::cancelled));
    if (self->warmingUp_) {
        return FALSE;
    }
    if (event == WEBKIT_LOAD_STARTED) {
        self->receiver_.didFailProvisionalNavigation(failure);
    } else {
        self->receiver_.didFailNavigation(failure);
    }
    // WebKit still shows its own error page; the application only adds its alert.
    return FALSE;
}

void WebKitView::webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // Ended by this program (webkit_web_view_terminate_web_process): nothing to mend.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return;
    }
    // A load in progress died with the process; what the core does next is timed anew.
    self->loadDeadline_.cancel();
    self->receiver_.webContentProcessDidTerminate(reason == WEBKIT_WEB_PROCESS_CRASHED);
}

gboolean WebKitView::runFileChooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                    gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // The request does not say whether the input takes a folder; the focused input does.
    constexpr const char* asksForDirectory =
        "(() => { const input = document.activeElement;"
        " return !!(input && input.webkitdirectory === true); })()";
    auto finished = [self, held = GObjectPtr<WebKitFileChooserRequest>::retain(request)](
                        GObject* source, GAsyncResult* result) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            webkit_file_chooser_request_cancel(held.get());
            return;
        }
        self->openPanel(held.get(), value != nullptr && jsc_value_to_boolean(value) != FALSE);
    };
    using Call = AsyncCall<decltype(finished)>;
    webkit_web_view_evaluate_javascript(self->view_.get(), asksForDirectory, -1, nullptr, nullptr,
                                        self->cancellable_.get(), &Call::finished,
                                        new Call{std::move(finished)});
    return TRUE;
}

void WebKitView::openPanel(WebKitFileChooserRequest* request, bool directories) {
    receiver_.runOpenPanel(
        OpenPanelRequest{
            .canChooseDirectories = directories,
            .allowsMultipleSelection =
                webkit_file_chooser_request_get_select_multiple(request) != FALSE,
        },
        [held = GObjectPtr<WebKitFileChooserRequest>::retain(request)](
            std::optional<std::vector<std::filesystem::path>> chosen) {
            if (chosen) {
                std::vector<const char*> files;
                for (const auto& path : *chosen) {
                    files.push_back(path.c_str());
                }
                files.push_back(nullptr);
                webkit_file_chooser_request_select_files(held.get(), files.data());
            } else {
                webkit_file_chooser_request_cancel(held.get());
            }
        });
}

gboolean WebKitView::userMessageReceived(WebKitWebView*, WebKitUserMessage* message,
                                         gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    if (g_strcmp0(webkit_user_message_get_name(message), webextension::scriptMessageName) != 0) {
        return FALSE;
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(webextension::scriptMessageType))) {
        return FALSE;
    }
    const char* channel = nullptr;
    const char* body = nullptr;
    gboolean isMainFrame = FALSE;
    const char* frameURL = nullptr;
    g_variant_get(parameters, "(&s&sb&s)", &channel, &body, &isMainFrame, &frameURL);
    ScriptMessage scriptMessage{
        .channel = channel,
        .body = nlohmann::json::parse(body, nullptr, false),
        .isMainFrame = isMainFrame != FALSE,
        .frameURL = frameURL,
    };
    if (scriptMessage.body.is_discarded()) {
        scriptMessage.body = nullptr;
    }
    if (scriptMessage.channel == self->replyChannel_) {
        // Answered once; a reply that is never given releases the message, which rejects
        // the page's promise.
        struct Pending {
            GObjectPtr<WebKitUserMessage> message;
            bool replied = false;
        };
        auto pending = std::make_shared<Pending>(GObjectPtr<WebKitUserMessage>::retain(message));
        self->receiver_.didReceiveScriptMessageWithReply(
            scriptMessage,
            [pending](std::optional<nlohmann::json> result, std::optional<std::string> error) {
                if (std::exchange(pending->replied, true)) {
                    return;
                }
                bool ok = !error.has_value();
                std::string text = ok ? (result ? result->dump() : "null") : *error;
                webkit_user_message_send_reply(
                    pending->message.get(),
                    webkit_user_message_new(
                        webextension::scriptReplyName,
                        g_variant_new(webextension::scriptReplyType, ok, text.c_str())));
            });
        return TRUE;
    }
    if (self->plainChannels_.contains(scriptMessage.channel)) {
        self->receiver_.didReceiveScriptMessage(scriptMessage);
    }
    return TRUE;
}

gboolean WebKitView::unverifiedReplyMessage(WebKitUserContentManager*, JSCValue* value,
                                            WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    nlohmann::json body = nullptr;
    g_autofree char* text = jsc_value_to_json(value, 0);
    if (text != nullptr) {
        body = nlohmann::json::parse(text, nullptr, false);
    }
    struct Pending {
        WebKitScriptMessageReply* reply;
        bool replied = false;
        ~Pending() { webkit_script_message_reply_unref(reply); }
    };
    auto pending = std::make_shared<Pending>(webkit_script_message_reply_ref(reply));
    self->receiver_.didReceiveScriptMessageWithReply(
        ScriptMessage{.channel = self->replyChannel_,
                      .body = body.is_discarded() ? nlohmann::json(nullptr) : body,
                      .isMainFrame = false,
                      .frameURL = {}},
        [pending](std::optional<nlohmann::json> result, std::optional<std::string> error) {
            if (std::exchange(pending->replied, true)) {
                return;
            }
            if (error) {
                webkit_script_message_reply_return_error_message(pending->reply, error->c_str());
                return;
            }
            g_autoptr(JSCContext) context = jsc_context_new();
            g_autoptr(JSCValue) converted =
                jsc_value_new_from_json(context, result ? result->dump().c_str() : "null");
            webkit_script_message_reply_return_value(pending->reply, converted);
        });
    return TRUE;
}

}  // namespace orvex
