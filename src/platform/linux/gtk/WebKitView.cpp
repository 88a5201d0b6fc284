#include "platform/linux/gtk/WebKitView.h"

#include <memory>
#include <utility>

#include "core/app/OrvexApplication.h"
#include "core/platform/HttpClient.h"
#include "platform/linux/gtk/AsyncCall.h"
#include "platform/linux/gtk/FrameMemory.h"
#include "platform/linux/gtk/LoadErrors.h"
#include "platform/linux/gtk/OwnRenderer.h"

namespace orvex {

namespace {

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

}  // namespace orvex
