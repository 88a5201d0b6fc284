/*
 * Turns WebKit's signals into plain values for the OrvexApplication and carries its answers back.
 * The handlers are static callbacks that recover their WebKitView from the data pointer. Policy
 * questions are answered before the handler returns, whereas a file chooser takes two later steps:
 * a script asks the page about the focused input, then openPanel() asks the application for paths.
 * Load events also drive loadDeadline_, and warmingUp_ keeps those of the empty start-up document
 * from the application.
 */
#include "platform/linux/gtk/WebKitView.h"

#include <string>

#include "core/app/OrvexApplication.h"
#include "core/platform/HttpClient.h"
#include "platform/linux/gtk/AsyncCall.h"
#include "platform/linux/gtk/LoadErrors.h"

// What the page asks of the shell: where it may go, what it may open, how its loads and its
// web process end, and which files it may read.

namespace orvex {
namespace {

// Building a std::string from a null pointer is undefined, so null text from WebKit becomes "".
std::string orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// The caller supplies hasTargetFrame: it is false for requests that want a new window, which have
// no frame yet.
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

}  // namespace

gboolean WebKitView::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // The start-up document is let through unasked. load() clears the flag before it requests the
    // real page, so that page's decisions do reach the application.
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
            // Both action types carry a navigation decision, so one cast serves both; only the
            // plain navigation has a target frame.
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
            // FALSE leaves the decision to WebKit's default handling.
            return FALSE;
    }
    if (answer == PolicyDecision::allow) {
        webkit_policy_decision_use(decision);
    } else {
        // Ignoring a main-frame response makes WebKit fail the load as interrupted by policy,
        // which loadError() reports as cancelled.
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

GtkWidget* WebKitView::create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // The application only receives the action; the null returned below tells WebKit that no new
    // view was made.
    self->receiver_.createWebView(navigationAction(action, false));
    return nullptr;
}

void WebKitView::loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        // Noted so that a later time-out is reported as a failure of a committed load, not of a
        // provisional one.
        self->loadDeadline_.committed();
    }
    if (event == WEBKIT_LOAD_FINISHED) {
        // The deadline may ignore this finish when it belongs to a load that was cancelled,
        // leaving a newer load's clock running.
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
    // A cancelled failure leaves the clock running, since a newer load may already own it; any
    // other failure stops it.
    self->loadDeadline_.failed(failure.code() == static_cast<int>(UrlError::cancelled));
    if (self->warmingUp_) {
        return FALSE;
    }
    // Failing in the STARTED state means that nothing had been committed yet.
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
    // This comes after the cancel above because the application may start a new load from within
    // this call, and a later cancel would stop that load's clock. The argument is true for a crash
    // and false for other endings, such as exceeding the memory limit.
    self->receiver_.webContentProcessDidTerminate(reason == WEBKIT_WEB_PROCESS_CRASHED);
}

gboolean WebKitView::runFileChooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                    gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // The request does not say whether the input takes a folder; the focused input does.
    constexpr const char* asksForDirectory =
        "(() => { const input = document.activeElement;"
        " return !!(input && input.webkitdirectory === true); })()";
    // The lambda holds its own reference, since the request must outlive this handler until the
    // script answers.
    auto finished = [self, held = GObjectPtr<WebKitFileChooserRequest>::retain(request)](
                        GObject* source, GAsyncResult* result) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // The destructor cancels cancellable_, so self may already be gone here: only the held
        // request may be used.
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            webkit_file_chooser_request_cancel(held.get());
            return;
        }
        // If the script failed for another reason, value is null and the panel asks for files, not
        // folders.
        self->openPanel(held.get(), value != nullptr && jsc_value_to_boolean(value) != FALSE);
    };
    using Call = AsyncCall<decltype(finished)>;
    webkit_web_view_evaluate_javascript(self->view_.get(), asksForDirectory, -1, nullptr, nullptr,
                                        self->cancellable_.get(), &Call::finished,
                                        new Call{std::move(finished)});
    // TRUE tells WebKit that the request is handled here, so it shows no chooser of its own and
    // waits for the selection or the cancel.
    return TRUE;
}

void WebKitView::openPanel(WebKitFileChooserRequest* request, bool directories) {
    // The answer callback captures the request but not this view, so it does not depend on the
    // view still existing.
    receiver_.runOpenPanel(
        OpenPanelRequest{
            .canChooseDirectories = directories,
            .allowsMultipleSelection =
                webkit_file_chooser_request_get_select_multiple(request) != FALSE,
        },
        [held = GObjectPtr<WebKitFileChooserRequest>::retain(request)](
            std::optional<std::vector<std::filesystem::path>> chosen) {
            if (chosen) {
                // The array borrows its strings from chosen, which outlives the call below, and
                // ends with a null pointer as WebKit expects.
                std::vector<const char*> files;
                for (const auto& path : *chosen) {
                    files.push_back(path.c_str());
                }
                files.push_back(nullptr);
                webkit_file_chooser_request_select_files(held.get(), files.data());
            } else {
                // No selection still has to be reported, or the page's input would go on waiting
                // for an answer.
                webkit_file_chooser_request_cancel(held.get());
            }
        });
}

}  // namespace orvex
