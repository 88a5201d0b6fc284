/*
 * Wraps one GtkSpinner and ties its animation to its visibility: show() reveals and starts it,
 * hide() stops and conceals it.
 */
#include "platform/linux/gtk/GtkSpinnerView.h"

namespace orvex {

// g_object_ref_sink turns the new widget's floating reference into an owned one, so the spinner
// outlives its removal from a container.
GtkSpinnerView::GtkSpinnerView(const std::string& accessibilityLabel)
    : spinner_(GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_spinner_new())))) {
    gtk_widget_set_halign(spinner_.get(), GTK_ALIGN_CENTER);
    gtk_widget_set_valign(spinner_.get(), GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(spinner_.get(), 32, 32);
    gtk_widget_set_can_target(spinner_.get(), FALSE);
    // The variadic property list ends with -1.
    gtk_accessible_update_property(GTK_ACCESSIBLE(spinner_.get()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   accessibilityLabel.c_str(), -1);
}

void GtkSpinnerView::show() {
    gtk_widget_set_visible(spinner_.get(), TRUE);
    gtk_spinner_start(GTK_SPINNER(spinner_.get()));
}

void GtkSpinnerView::hide() {
    gtk_spinner_stop(GTK_SPINNER(spinner_.get()));
    gtk_widget_set_visible(spinner_.get(), FALSE);
}

}  // namespace orvex
