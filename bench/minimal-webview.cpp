// The bare web engine in a window: what a user would get from WebKitGTK with nothing added.
// It loads one URL with the engine's default settings, in a window of Orvex's default size,
// and does nothing else, so `make bench` can show what Orvex adds on top of the engine.
//
//   orvex-bench-webview URL
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>

namespace {

// Reported, not handled: a benchmark whose page lost its web process would measure nothing.
void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    std::fprintf(stderr, "orvex-bench-webview: the web process ended (%s)\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                      : "terminated by the API");
}

void activate(GtkApplication* application, gpointer url) {
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 800);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(webProcessTerminated), nullptr);
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), static_cast<const char*>(url));
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    // A separate instance each run: no single-instance forwarding over the session bus.
    GtkApplication* application =
        gtk_application_new("com.quorlan.orvex.benchwebview", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), argv[1]);
    char* programOnly[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(application), 1, programOnly);
    g_object_unref(application);
    return status;
}
