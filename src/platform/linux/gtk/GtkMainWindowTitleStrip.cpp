#include "platform/linux/gtk/GtkMainWindow.h"

#include <cmath>

#include "core/app/OrvexApplication.h"
#include "core/platform/Desktop.h"
#include "core/window/WindowDragArea.h"
#include "platform/linux/gtk/WebKitView.h"

// The title strip along the top of the page: a press there moves the window, a double press
// does what the desktop's setting says, a secondary press opens the menu.

namespace orvex {

void GtkMainWindow::watchTitleStrip() {
    // The strip's gestures run before the web view's own handlers.
    click_ = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click_), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click_), GTK_PHASE_CAPTURE);
    auto onPressed = +[](GtkGestureClick* gesture, int count, double x, double y, gpointer self) {
        static_cast<GtkMainWindow*>(self)->clickPressed(gesture, count, x, y);
    };
    g_signal_connect(click_, "pressed", G_CALLBACK(onPressed), this);
    gtk_widget_add_controller(overlay_, GTK_EVENT_CONTROLLER(click_));

    drag_ = gtk_gesture_drag_new();
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drag_), GTK_PHASE_CAPTURE);
    g_signal_connect(drag_, "drag-begin",
                     G_CALLBACK(+[](GtkGestureDrag* gesture, double x, double y, gpointer self) {
                         if (!static_cast<GtkMainWindow*>(self)->stripTakes(x, y)) {
                             gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
                         }
                     }),
                     this);
    g_signal_connect(
        drag_, "drag-update",
        G_CALLBACK(+[](GtkGestureDrag*, double offsetX, double offsetY, gpointer self) {
            static_cast<GtkMainWindow*>(self)->dragged(offsetX, offsetY);
        }),
        this);
    gtk_widget_add_controller(overlay_, GTK_EVENT_CONTROLLER(drag_));
    gtk_gesture_group(click_, drag_);
}

void GtkMainWindow::beginMove() {
    if (!press_) {
        return;
    }
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_.get()));
    if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) {
        return;
    }
    // The press is in the overlay's coordinates; the move wants the surface's.
    graphene_point_t inOverlay =
        GRAPHENE_POINT_INIT(static_cast<float>(press_->x), static_cast<float>(press_->y));
    graphene_point_t inWindow{};
    if (!gtk_widget_compute_point(overlay_, GTK_WIDGET(window_.get()), &inOverlay, &inWindow)) {
        inWindow = inOverlay;
    }
    double surfaceX = 0;
    double surfaceY = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window_.get()), &surfaceX, &surfaceY);
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), press_->device, static_cast<int>(press_->button),
                            static_cast<double>(inWindow.x) + surfaceX,
                            static_cast<double>(inWindow.y) + surfaceY, press_->time);
}

bool GtkMainWindow::hasAttachedSheet() const {
    GListModel* toplevels = gtk_window_get_toplevels();
    guint count = g_list_model_get_n_items(toplevels);
    for (guint index = 0; index < count; ++index) {
        const auto other =
            GObjectPtr<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, index)));
        const bool attached = other.get() != window_.get() &&
                              gtk_window_get_transient_for(other.get()) == window_.get() &&
                              gtk_window_get_modal(other.get()) &&
                              gtk_widget_get_visible(GTK_WIDGET(other.get()));
        if (attached) {
            return true;
        }
    }
    return false;
}

bool GtkMainWindow::stripTakes(double x, double y) const {
    // Our own controls over the strip keep their clicks.
    GtkWidget* picked = gtk_widget_pick(overlay_, x, y, GTK_PICK_DEFAULT);
    if (picked != nullptr && picked != webView_.widget() &&
        !gtk_widget_is_ancestor(picked, webView_.widget())) {
        return false;
    }
    WindowDragArea::Size bounds{static_cast<double>(gtk_widget_get_width(overlay_)),
                                static_cast<double>(gtk_widget_get_height(overlay_))};
    return receiver_.titleStripTakes({x, y}, bounds, isFullScreen());
}

void GtkMainWindow::clickPressed(GtkGestureClick* gesture, int count, double x, double y) {
    if (!stripTakes(x, y)) {
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
        return;
    }
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    if (button == GDK_BUTTON_SECONDARY) {
        popupMenu(x, y);
        return;
    }
    if (button != GDK_BUTTON_PRIMARY) {
        return;
    }
    auto* controller = GTK_EVENT_CONTROLLER(gesture);
    GdkEvent* event = gtk_event_controller_get_current_event(controller);
    press_ = Press{
        .device = gtk_event_controller_get_current_event_device(controller),
        .button = button,
        .x = x,
        .y = y,
        .time = event != nullptr ? gdk_event_get_time(event) : guint32{GDK_CURRENT_TIME},
    };
    pressed(count);
}

void GtkMainWindow::pressed(int count) {
    moving_ = false;
    switch (
        WindowDragArea::pressAction(count, isFullScreen(), desktop_.titlebarDoubleClickAction())) {
        case WindowDragArea::PressAction::minimize:
            press_.reset();
            minimize();
            forgetPresses();
            break;
        case WindowDragArea::PressAction::zoom:
            press_.reset();
            zoom();
            forgetPresses();
            break;
        case WindowDragArea::PressAction::none:
            press_.reset();
            break;
        case WindowDragArea::PressAction::drag:
            // The move starts once the pointer leaves the drag threshold, so that a double
            // click is still seen as one.
            break;
    }
}

void GtkMainWindow::forgetPresses() {
    // The double click is used up: the next press starts a new count. Without this, a press
    // soon after the window changed size under the pointer is counted on from the old ones
    // (on Wayland the next double click was lost).
    gtk_event_controller_reset(GTK_EVENT_CONTROLLER(click_));
    gtk_event_controller_reset(GTK_EVENT_CONTROLLER(drag_));
}

void GtkMainWindow::dragged(double offsetX, double offsetY) {
    if (!press_ || moving_) {
        return;
    }
    int threshold = 8;
    g_object_get(gtk_widget_get_settings(overlay_), "gtk-dnd-drag-threshold", &threshold, nullptr);
    if (std::hypot(offsetX, offsetY) < threshold) {
        return;
    }
    moving_ = true;
    beginMove();
    // The desktop has the pointer now; without a reset the next press is lost.
    gtk_event_controller_reset(GTK_EVENT_CONTROLLER(click_));
    gtk_event_controller_reset(GTK_EVENT_CONTROLLER(drag_));
    press_.reset();
}

}  // namespace orvex
