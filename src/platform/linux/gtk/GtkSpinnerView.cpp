#include "platform/linux/gtk/GtkSpinnerView.h"

namespace orvex {

GtkSpinnerView::GtkSpinnerView(const std::string& accessibilityLabel)
    : spinner_(gtk_spinner_new()) {
    g_object_ref_sink(spinner_);
    gtk_widget_set_halign(spinner_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(spinner_, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(spinner_, 32, 32);
    gtk_widget_set_can_target(spinner_, FALSE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(spinner_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   accessibilityLabel.c_str(), -1);
}

GtkSpinnerView::~GtkSpinnerView() {
    g_object_unref(spinner_);
}

void GtkSpinnerView::show() {
    gtk_widget_set_visible(spinner_, TRUE);
    gtk_spinner_start(GTK_SPINNER(spinner_));
}

void GtkSpinnerView::hide() {
    gtk_spinner_stop(GTK_SPINNER(spinner_));
    gtk_widget_set_visible(spinner_, FALSE);
}

}  // namespace orvex
