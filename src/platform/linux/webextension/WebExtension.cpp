// The web-process extension: it gives every script message the identity of the frame that
// sent it. WebKit's own script message handlers say nothing about the sender, so any frame,
// also a cross-origin one, could post to them. Here each frame's window gets its own
// postMessage functions for the application's channels, bound to that frame by native code:
// the frame identity travels with the message and the page cannot choose it.
#include <jsc/jsc.h>
#include <webkit/webkit-web-process-extension.h>

#include <string>
#include <vector>

#include "platform/linux/glib/GObjectPtr.h"
#include "platform/linux/gtk/FrameMemory.h"
#include "platform/linux/webextension/ScriptMessageProtocol.h"

namespace {

using namespace orvex::webextension;
using orvex::GObjectPtr;

struct Channels {
    std::vector<std::string> plain;
    std::vector<std::string> withReply;
};

Channels& channels() {
    static Channels configured;
    return configured;
}

// What a frame's send function is bound to.
struct FrameBinding {
    GWeakRef page;
    GObjectPtr<WebKitFrame> frame;
};

void freeBinding(gpointer data) {
    auto* binding = static_cast<FrameBinding*>(data);
    g_weak_ref_clear(&binding->page);
    delete binding;
}

// The page's promise callbacks of one reply-capable message.
struct PendingReply {
    GObjectPtr<JSCValue> resolve;
    GObjectPtr<JSCValue> reject;
};

void settle(PendingReply* pending, bool ok, const char* text) {
    JSCContext* context = jsc_value_get_context(pending->resolve.get());
    if (ok) {
        auto result = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(context, text));
        if (!result) {
            result = GObjectPtr<JSCValue>::adopt(jsc_value_new_null(context));
        }
        g_autoptr(JSCValue) ignored = jsc_value_function_call(
            pending->resolve.get(), JSC_TYPE_VALUE, result.get(), G_TYPE_NONE);
    } else {
        g_autoptr(JSCValue) ignored =
            jsc_value_function_call(pending->reject.get(), G_TYPE_STRING, text, G_TYPE_NONE);
    }
    delete pending;
}

void replyArrived(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingReply*>(data);
    g_autoptr(GError) error = nullptr;
    g_autoptr(WebKitUserMessage) reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    GVariant* parameters = reply == nullptr ? nullptr : webkit_user_message_get_parameters(reply);
    if (parameters == nullptr ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(scriptReplyType))) {
        settle(pending, false, error != nullptr ? error->message : "No reply.");
        return;
    }
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &text);
    settle(pending, ok != FALSE, text);
}

// The native side of postMessage: (channel, body as JSON, resolve or null, reject or null).
void sendMessage(const char* channel, const char* body, JSCValue* resolve, JSCValue* reject,
                 gpointer data) {
    auto* binding = static_cast<FrameBinding*>(data);
    g_autoptr(WebKitWebPage) page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page));
    if (page == nullptr || channel == nullptr) {
        return;
    }
    // Read now, not when the function was made: the frame may have navigated since.
    const char* uri = webkit_frame_get_uri(binding->frame.get());
    gboolean isMain = webkit_frame_is_main_frame(binding->frame.get());
    WebKitUserMessage* message = webkit_user_message_new(
        scriptMessageName,
        g_variant_new(scriptMessageType, channel, body != nullptr ? body : "null", isMain,
                      uri != nullptr ? uri : ""));
    bool wantsReply = resolve != nullptr && reject != nullptr && jsc_value_is_function(resolve) &&
                      jsc_value_is_function(reject);
    if (!wantsReply) {
        webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
        return;
    }
    auto* pending = new PendingReply{GObjectPtr<JSCValue>::retain(resolve),
                                     GObjectPtr<JSCValue>::retain(reject)};
    webkit_web_page_send_message_to_view(page, message, nullptr, replyArrived, pending);
}

// Replaces postMessage of this window's message handlers before any script of the document
// runs, so the page only ever sees the bound function. It sits on the handlers' prototype:
// WebKit hands out new handler objects whenever its set of handlers changes, but they all
// share that prototype. A handler of another name keeps WebKit's own postMessage. The JSON,
// Error and Promise functions are taken before the page could replace them.
constexpr const char* installScript = R"JS(
(function (send, plain, withReply) {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers) return;
  const channels = plain.concat(withReply);
  const sample = channels.map((name) => handlers[name]).find((handler) => handler);
  if (!sample) return;
  const prototype = Object.getPrototypeOf(sample);
  const original = prototype.postMessage;
  const stringify = JSON.stringify, PageError = Error, PagePromise = Promise;
  const encode = (body) => stringify(body === undefined ? null : body);
  Object.defineProperty(prototype, 'postMessage', {
    value: function postMessage(body) {
      const name = channels.find((channel) => handlers[channel] === this);
      if (name === undefined) return original.call(this, body);
      if (!withReply.includes(name)) {
        send(name, encode(body), null, null);
        return undefined;
      }
      const text = encode(body);
      return new PagePromise((resolve, reject) =>
        send(name, text, resolve, (message) => reject(new PageError(message))));
    },
    writable: false, configurable: false, enumerable: true,
  });
})
)JS";

JSCValue* stringArray(JSCContext* context, const std::vector<std::string>& names) {
    GPtrArray* values = g_ptr_array_new_with_free_func(g_object_unref);
    for (const auto& name : names) {
        g_ptr_array_add(values, jsc_value_new_string(context, name.c_str()));
    }
    JSCValue* array = jsc_value_new_array_from_garray(context, values);
    g_ptr_array_unref(values);
    return array;
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                         gpointer) {
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* binding = new FrameBinding{};
    g_weak_ref_init(&binding->page, page);
    binding->frame = GObjectPtr<WebKitFrame>::retain(frame);
    g_autoptr(JSCValue) send = jsc_value_new_function(
        context, nullptr, G_CALLBACK(sendMessage), binding, freeBinding, G_TYPE_NONE, 4,
        G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    g_autoptr(JSCValue) install = jsc_context_evaluate(context, installScript, -1);
    g_autoptr(JSCValue) plain = stringArray(context, channels().plain);
    g_autoptr(JSCValue) withReply = stringArray(context, channels().withReply);
    if (install != nullptr && jsc_value_is_function(install)) {
        g_autoptr(JSCValue) ignored =
            jsc_value_function_call(install, JSC_TYPE_VALUE, send, JSC_TYPE_VALUE, plain,
                                    JSC_TYPE_VALUE, withReply, G_TYPE_NONE);
    }
    g_autoptr(JSCException) exception = jsc_context_get_exception(context);
    if (exception != nullptr) {
        g_warning("orvex web extension: %s", jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
}

std::vector<std::string> names(GVariantIter* iter) {
    std::vector<std::string> result;
    const char* name = nullptr;
    while (g_variant_iter_next(iter, "&s", &name)) {
        result.emplace_back(name);
    }
    return result;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension*, const GVariant* userData) {
    orvex::keepFrameBuffersInHeap();
    auto* data = const_cast<GVariant*>(userData);
    if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE(initializationType))) {
        g_warning("orvex web extension: no channels given");
        return;
    }
    GVariantIter* plain = nullptr;
    GVariantIter* withReply = nullptr;
    g_variant_get(data, "(asas)", &plain, &withReply);
    channels().plain = names(plain);
    channels().withReply = names(withReply);
    g_variant_iter_free(plain);
    g_variant_iter_free(withReply);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(windowObjectCleared), nullptr);
}
