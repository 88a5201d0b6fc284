/*
 * Builds GTK message dialogs and native file choosers and turns the user's response into a call to
 * a std::function. Showing is asynchronous: the method returns once the dialog is up, and the
 * answer comes later from the main loop through the "response" signal. Until then the function
 * lives on the heap as the signal's data, and the closure's destroy notify deletes it. makeAlert
 * builds a dialog without showing it or connecting a handler, so a caller can also run it in its
 * own way.
 */
#include "platform/linux/gtk/GtkDialogs.h"

#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {

namespace {

// The details under the message: the text as it is, in a scrollable monospace area, and its
// caption (where it comes from) under it, both selectable so they can be copied.
void appendDetails(GtkMessageDialog* dialog, const AlertRequest::Details& details) {
    constexpr int width = 560;
    constexpr int height = 240;
    GtkWidget* area = gtk_message_dialog_get_message_area(dialog);

    GtkWidget* text = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(text), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(text), TRUE);
    // Long lines keep their shape and scroll sideways.
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_NONE);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text));
    // The length is in bytes, not characters.
    gtk_text_buffer_set_text(buffer, details.text.c_str(), static_cast<int>(details.text.size()));
    gtk_accessible_update_property(GTK_ACCESSIBLE(text), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   details.caption.c_str(), -1);

    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), text);
    gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(scroller), width);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), height);
    gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_box_append(GTK_BOX(area), scroller);
    // The newest lines matter most: show the end.
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    // The mark has right gravity, so it stays at the end of the text. Scrolling to a mark waits
    // until line heights are known, which scrolling to an iterator does not, and nothing has been
    // laid out yet. With use_align FALSE the last two numbers have no effect.
    GtkTextMark* last = gtk_text_buffer_create_mark(buffer, nullptr, &end, FALSE);
    gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(text), last, 0, FALSE, 0, 1);

    GtkWidget* caption = gtk_label_new(details.caption.c_str());
    gtk_label_set_selectable(GTK_LABEL(caption), TRUE);
    gtk_label_set_wrap(GTK_LABEL(caption), TRUE);
    // A long path without spaces may break inside a word instead of widening the dialog.
    gtk_label_set_wrap_mode(GTK_LABEL(caption), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(caption), 0);
    gtk_box_append(GTK_BOX(area), caption);
}

}  // namespace

GtkWidget* GtkDialogs::makeAlert(const AlertRequest& request, GtkWindow* parent) {
    GtkMessageType type =
        request.style == AlertRequest::Style::warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // The message goes through "%s" so that a percent sign in it is not read as a format.
    // GTK_BUTTONS_NONE leaves the buttons to the loop below.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                               "%s", request.messageText.c_str());
    if (!request.informativeText.empty()) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 request.informativeText.c_str());
    }
    if (request.details) {
        appendDetails(GTK_MESSAGE_DIALOG(dialog), *request.details);
    }
    gtk_window_set_title(GTK_WINDOW(dialog), "Orvex");
    std::vector<std::string> buttons = request.buttons;
    // Without this a request that names no buttons would have none to answer with; the added one
    // responds with 0.
    if (buttons.empty()) {
        buttons.emplace_back("OK");
    }
    // The response is the position: "Retry" and "Quit" would answer 0 and 1. GTK's predefined
    // responses are negative, so they cannot be mistaken for a button.
    for (std::size_t index = 0; index < buttons.size(); ++index) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[index].c_str(), static_cast<int>(index));
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    return dialog;
}

void GtkDialogs::showAlert(AlertRequest request, std::function<void(int)> answered) {
    // An alert that is not a sheet gets no parent, even when a main window exists.
    GtkWindow* parent =
        request.presentation == AlertRequest::Presentation::sheet ? parent_() : nullptr;
    GtkWidget* dialog = makeAlert(request, parent);
    auto* callback = new std::function<void(int)>(std::move(answered));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* shown, int response, gpointer data) {
            auto* done = static_cast<std::function<void(int)>*>(data);
            // Close and Escape give negative responses: dismissed without a button.
            int index = response >= 0 ? response : -1;
            // The function is taken out before the window goes, so the call below does not depend
            // on the heap copy, and a second response during the destruction would find it empty.
            // The handler runs last, with the dialog already gone, and may open another.
            auto handler = std::move(*done);
            *done = nullptr;
            gtk_window_destroy(GTK_WINDOW(shown));
            if (handler) {
                handler(index);
            }
        }),
        callback,
        +[](gpointer data, GClosure*) { delete static_cast<std::function<void(int)>*>(data); },
        GConnectFlags{});
    gtk_window_present(GTK_WINDOW(dialog));
}

void GtkDialogs::runOpenPanel(
    OpenPanelRequest request,
    std::function<void(std::optional<std::vector<std::filesystem::path>>)> chosen) {
    // GTK choosers pick either files or folders; a folder input asks for folders.
    GtkFileChooserAction action = request.canChooseDirectories
                                      ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(nullptr, parent_(), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                         request.allowsMultipleSelection ? TRUE : FALSE);
    using Chosen = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;
    auto* callback = new Chosen(std::move(chosen));
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* shown, int response, gpointer data) {
            auto* done = static_cast<Chosen*>(data);
            std::optional<std::vector<std::filesystem::path>> paths;
            // Any other response leaves paths as nullopt, which tells a cancelled chooser from an
            // accepted one with an empty list.
            if (response == GTK_RESPONSE_ACCEPT) {
                paths.emplace();
                // Both the list and each item come with a reference of their own, which adopt
                // takes over and releases.
                const auto files = GObjectPtr<GListModel>::adopt(
                    gtk_file_chooser_get_files(GTK_FILE_CHOOSER(shown)));
                guint count = g_list_model_get_n_items(files.get());
                for (guint index = 0; index < count; ++index) {
                    const auto file =
                        GObjectPtr<GFile>::adopt(G_FILE(g_list_model_get_item(files.get(), index)));
                    // A file without a local path gives null and is left out: of three files
                    // chosen, one of them remote and not mounted, two paths are returned.
                    if (char* path = g_file_get_path(file.get())) {
                        paths->emplace_back(path);
                        g_free(path);
                    }
                }
            }
            auto handler = std::move(*done);
            *done = nullptr;
            // The chooser's own reference, taken at its creation, ends with its answer.
            const auto answered = GObjectPtr<GtkNativeDialog>::adopt(shown);
            // The adopted reference keeps the chooser valid through this call and is dropped when
            // the lambda ends.
            gtk_native_dialog_destroy(shown);
            if (handler) {
                handler(std::move(paths));
            }
        }),
        callback, +[](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); },
        GConnectFlags{});
    // GTK keeps no reference to a native chooser as it does to a window, so the one from its
    // creation must last until the response handler adopts it.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace orvex
