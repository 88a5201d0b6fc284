/*
 * Values cross between shell and page as JSON text, which is parsed without exceptions; text that
 * does not parse becomes null, so a receiver gets a valid value either way. Calls into the page
 * are refused while releasedURL_ is set. Messages from the page come by two routes, a
 * WebKitUserMessage that names its channel and frame, or a script message with a reply object and
 * no frame details. Both routes end at receiver_, and where an answer is due both keep it in a
 * shared Pending, so that only the first answer is sent.
 */
#include "platform/linux/gtk/WebKitView.h"

#include <memory>
#include <utility>

#include "core/app/OrvexApplication.h"
#include "platform/linux/gtk/AsyncCall.h"
#include "platform/linux/gtk/JsonValues.h"
#include "platform/linux/webextension/ScriptMessageProtocol.h"

// The script channels between the shell and the page: scripts the shell runs in the page, and
// the messages the page's scripts send, answered or not.

namespace orvex {

void WebKitView::evaluateJavaScript(const std::string& script) {
    // A released page runs nothing; a script must not start a process for an empty page.
    if (releasedURL_) {
        return;
    }
    // The length -1 marks the script as null-terminated. With no callback, the script's result and
    // any exception it throws are dropped.
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

// The body is the body of a function: it hands back its result with return, sees the arguments as
// variables, and a promise it returns is awaited. For a released page done runs before this method
// returns; otherwise it runs later, from the main loop.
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
        // Cancelling cancellable_ ends the call without done, so a caller must not leave necessary
        // cleanup to done alone.
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            return;
        }
        // A missing value means that the finish call has set error, so its fields can be read
        // here.
        if (value == nullptr) {
            done(std::unexpected(
                Error(g_quark_to_string(error->domain), error->code, error->message)));
            return;
        }
        // Undefined has no JSON form, so a function that returns nothing yields null, just as one
        // that returns null does.
        nlohmann::json json = nullptr;
        if (!jsc_value_is_undefined(value)) {
            g_autofree char* text = jsc_value_to_json(value, 0);
            if (text != nullptr) {
                // The last argument turns exceptions off: bad text gives a discarded value instead
                // of a throw through GLib's C frames.
                json = nlohmann::json::parse(text, nullptr, false);
                if (json.is_discarded()) {
                    json = nullptr;
                }
            }
        }
        done(std::move(json));
    };
    using Call = AsyncCall<decltype(finished)>;
    // The call outlives this method, so the lambda, with the done it holds, moves into a heap
    // object that travels as the callback's data.
    webkit_web_view_call_async_javascript_function(
        view_.get(), body.c_str(), -1, javascriptArguments(arguments), nullptr, nullptr,
        cancellable_.get(), &Call::finished, new Call{std::move(finished)});
}

// FALSE leaves the message to other handlers, TRUE claims it. Only a foreign name or parameters of
// the wrong type give FALSE.
gboolean WebKitView::userMessageReceived(WebKitWebView*, WebKitUserMessage* message,
                                         gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    if (g_strcmp0(webkit_user_message_get_name(message), webextension::scriptMessageName) != 0) {
        return FALSE;
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    // The type is checked before unpacking, because g_variant_get requires a format that fits the
    // value.
    if (parameters == nullptr ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(webextension::scriptMessageType))) {
        return FALSE;
    }
    const char* channel = nullptr;
    const char* body = nullptr;
    gboolean isMainFrame = FALSE;
    const char* frameURL = nullptr;
    // The & forms borrow the strings from the variant: they are not freed here and last only as
    // long as it does. The b form writes a gboolean, which is wider than a C++ bool.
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
        // The reply may come after this handler has returned, so the message is retained. The
        // callback can be copied, and the copies share one Pending and thus one replied flag.
        auto pending = std::make_shared<Pending>(GObjectPtr<WebKitUserMessage>::retain(message));
        self->receiver_.didReceiveScriptMessageWithReply(
            scriptMessage,
            [pending](std::optional<nlohmann::json> result, std::optional<std::string> error) {
                if (std::exchange(pending->replied, true)) {
                    return;
                }
                // An error wins over a result. The result {"a":1} is sent as true with that JSON
                // text, the error "denied" as false with the bare text, and neither of them as
                // true with "null".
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
    // A message on a channel that is neither the reply channel nor a plain one is dropped, yet
    // still claimed below.
    if (self->plainChannels_.contains(scriptMessage.channel)) {
        self->receiver_.didReceiveScriptMessage(scriptMessage);
    }
    return TRUE;
}

// This route brings no frame details, so the message is reported as not from the main frame, with
// an empty URL, and always on replyChannel_.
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
        // Pending owns one reference to the reply. It is given back when the last copy of the
        // callback goes, whether or not an answer was sent.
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
            // A JSCValue has to belong to a context, so one is made just to hold the parsed
            // result.
            g_autoptr(JSCContext) context = jsc_context_new();
            g_autoptr(JSCValue) converted =
                jsc_value_new_from_json(context, result ? result->dump().c_str() : "null");
            webkit_script_message_reply_return_value(pending->reply, converted);
        });
    return TRUE;
}

}  // namespace orvex
