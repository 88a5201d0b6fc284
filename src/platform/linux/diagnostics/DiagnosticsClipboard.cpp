/*
 * Runs gatherDiagnostics on a GTask worker thread and passes the text to a callback on the main
 * loop, where the display and its clipboard are used.
 */
#include "platform/linux/diagnostics/DiagnosticsClipboard.h"

#include <gtk/gtk.h>

#include <string>

#include "platform/linux/diagnostics/Diagnostics.h"
#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {

namespace {

void gather(GTask* task, gpointer, gpointer data, GCancellable*) {
    const auto& configuration = *static_cast<const ServiceConfiguration*>(data);
    const std::string text = gatherDiagnostics(configuration.bundle(), configuration).text();
    // Copied into GLib's memory because `text` ends with this function; g_free releases a result
    // that nobody collects.
    g_task_return_pointer(task, g_strndup(text.data(), text.size()), g_free);
}

void gathered(GObject*, GAsyncResult* result, gpointer) {
    g_autofree char* text = static_cast<char*>(g_task_propagate_pointer(G_TASK(result), nullptr));
    GdkDisplay* display = gdk_display_get_default();
    // Without a text or a display, the clipboard keeps what it had.
    if (text != nullptr && display != nullptr) {
        gdk_clipboard_set_text(gdk_display_get_clipboard(display), text);
    }
}

}  // namespace

void copyDiagnosticsToClipboard(const ServiceConfiguration& configuration) {
    // The facts take processes, bus calls and a request with time-outs: not on the main loop.
    const auto task = GObjectPtr<GTask>::adopt(g_task_new(nullptr, nullptr, gathered, nullptr));
    // The worker may run after the caller's configuration is gone, so the task owns a copy and
    // deletes it when it is finalized.
    g_task_set_task_data(
        task.get(), new ServiceConfiguration(configuration),
        +[](gpointer data) { delete static_cast<ServiceConfiguration*>(data); });
    g_task_run_in_thread(task.get(), gather);
}

}  // namespace orvex
