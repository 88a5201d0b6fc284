#include "platform/linux/gtk/GtkMainWindow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "platform/linux/gtk/WindowButtonOrder.h"

// The main window's buttons: the theme's close, minimize and maximize buttons in the places the
// page leaves free for them, and the menu button beside them.

namespace orvex {
namespace {

// The menu button's accessible name and tooltip.
constexpr const char* menuButtonName = "Main Menu";

}  // namespace

void GtkMainWindow::addWindowControls(double titlebarRowHeight) {
    // The theme's own title-bar buttons, one in each of the three places the page keeps free:
    // their icons, hover and pressed states, dark variant and accessible names are the
    // desktop's.
    for (GtkWidget*& slot : controls_) {
        slot = gtk_window_controls_new(GTK_PACK_START);
        gtk_widget_add_css_class(slot, "orvex-window-control");
        gtk_widget_set_halign(slot, GTK_ALIGN_START);
        gtk_widget_set_valign(slot, GTK_ALIGN_START);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), slot);
    }
    orderWindowButtons();
    g_signal_connect_swapped(gtk_widget_get_settings(GTK_WIDGET(window_.get())),
                             "notify::gtk-decoration-layout",
                             G_CALLBACK(+[](GtkMainWindow* self) { self->orderWindowButtons(); }),
                             this);
    placeWindowButtons(20, 40, 60, titlebarRowHeight);
}

void GtkMainWindow::orderWindowButtons() {
    g_autofree char* layout = nullptr;
    g_object_get(gtk_widget_get_settings(GTK_WIDGET(window_.get())), "gtk-decoration-layout",
                 &layout, nullptr);
    const auto order = windowButtonOrder(layout != nullptr ? layout : "");
    for (std::size_t index = 0; index < controls_.size(); ++index) {
        const std::string slotLayout = std::string(decorationName(order[index])) + ":";
        gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(controls_[index]),
                                                  slotLayout.c_str());
    }
}

void GtkMainWindow::addMenu(GMenuModel* menu) {
    // The menu's button, drawn as the theme draws a title bar's, in the button zone left of
    // the window buttons.
    menuButton_ = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menuButton_), "open-menu-symbolic");
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menuButton_), menu);
    gtk_menu_button_set_primary(GTK_MENU_BUTTON(menuButton_), TRUE);
    gtk_widget_set_tooltip_text(menuButton_, menuButtonName);
    // The button inside, which takes the focus and the press, is named after this one.
    gtk_accessible_update_property(GTK_ACCESSIBLE(menuButton_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   menuButtonName, -1);
    gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(menuButton_), FALSE);
    gtk_widget_add_css_class(menuButton_, "orvex-menu-button");
    gtk_widget_add_css_class(menuButton_, "circular");
    gtk_widget_set_halign(menuButton_, GTK_ALIGN_START);
    gtk_widget_set_valign(menuButton_, GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), menuButton_);
    placeMenuButton();

    // A right-click on the title strip opens the same menu where it was clicked.
    menuPopover_ = gtk_popover_menu_new_from_model(menu);
    gtk_widget_set_parent(menuPopover_, overlay_);
    gtk_popover_set_has_arrow(GTK_POPOVER(menuPopover_), FALSE);
    gtk_widget_set_halign(menuPopover_, GTK_ALIGN_START);
    GtkShortcutController* shortcuts = GTK_SHORTCUT_CONTROLLER(gtk_shortcut_controller_new());
    gtk_shortcut_controller_set_scope(shortcuts, GTK_SHORTCUT_SCOPE_GLOBAL);
    gtk_shortcut_controller_add_shortcut(
        shortcuts, gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_F10, GdkModifierType{}),
                                    gtk_callback_action_new(
                                        +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
                                            static_cast<GtkMainWindow*>(self)->openMenu();
                                            return TRUE;
                                        },
                                        this, nullptr)));
    gtk_widget_add_controller(GTK_WIDGET(window_.get()), GTK_EVENT_CONTROLLER(shortcuts));
}

void GtkMainWindow::placeWindowButtons(double closeX, double minimizeX, double zoomX,
                                       double rowHeight) {
    // The three places, from the left; the buttons fill them in the user's order.
    std::array<double, 3> xs{closeX, minimizeX, zoomX};
    std::ranges::sort(xs);
    for (std::size_t index = 0; index < controls_.size(); ++index) {
        GtkWidget* button = controls_[index];
        int height = 0;
        gtk_widget_measure(button, GTK_ORIENTATION_VERTICAL, -1, &height, nullptr, nullptr,
                           nullptr);
        gtk_widget_set_margin_start(button, static_cast<int>(std::lround(xs[index])));
        gtk_widget_set_margin_top(button,
                                  static_cast<int>(std::lround((rowHeight - height) * 0.5)));
    }
    rowHeight_ = rowHeight;
    placeMenuButton();
}

void GtkMainWindow::placeMenuButton() {
    if (menuButton_ == nullptr) {
        return;
    }
    // At the window's left edge, as far from the first window button as they are apart, and
    // centred in the same row. In full screen the strip takes the whole zone.
    int height = 0;
    gtk_widget_measure(menuButton_, GTK_ORIENTATION_VERTICAL, -1, &height, nullptr, nullptr,
                       nullptr);
    gtk_widget_set_margin_start(menuButton_, 0);
    gtk_widget_set_margin_top(menuButton_,
                              static_cast<int>(std::lround((rowHeight_ - height) * 0.5)));
    gtk_widget_set_visible(menuButton_, !isFullScreen());
}

void GtkMainWindow::openMenu() {
    if (menuButton_ != nullptr && gtk_widget_get_visible(menuButton_)) {
        gtk_menu_button_popup(GTK_MENU_BUTTON(menuButton_));
    } else {
        popupMenu(20, 40);
    }
}

void GtkMainWindow::popupMenu(double x, double y) {
    if (menuPopover_ == nullptr) {
        return;
    }
    GdkRectangle at{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(menuPopover_), &at);
    gtk_popover_popup(GTK_POPOVER(menuPopover_));
}

}  // namespace orvex
