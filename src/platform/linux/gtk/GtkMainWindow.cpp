#include "platform/linux/gtk/GtkMainWindow.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/app/OrvexApplication.h"
#include "core/config/Preferences.h"
#include "core/config/ServiceConfiguration.h"
#include "core/platform/Desktop.h"
#include "core/window/WindowDragArea.h"
#include "platform/linux/gtk/FrameMemory.h"
#include "platform/linux/gtk/WebKitView.h"
#include "platform/linux/gtk/WindowButtonOrder.h"

namespace orvex {

namespace {

// The signed-out chrome is dark grey in either colour scheme: over it the buttons take the
// foreground of the theme's dark variant, whose glyphs the light variant would draw dark on
// dark. Their hover and pressed backgrounds follow that colour.
constexpr const char* css = R"CSS(
window.orvex-main.signed-out { background-color: rgb(20, 20, 20); }
windowcontrols.orvex-window-control { margin: 0; padding: 0; border-spacing: 0; }
windowcontrols.orvex-window-control > button { min-width: 18px; min-height: 18px; margin: 0; padding: 0; }
menubutton.orvex-menu-button > button { min-width: 18px; min-height: 18px; margin: 0; padding: 0; }
window.orvex-main.signed-out windowcontrols.orvex-window-control > button,
window.orvex-main.signed-out menubutton.orvex-menu-button > button { color: rgb(238, 238, 236); }
)CSS";

// The menu button's accessible name and tooltip.
constexpr const char* menuButtonName = "Main Menu";

// From hiding the window to giving its free frame memory back: long enough for the frames
// under way to end.
constexpr guint memoryReleaseDelayMs = 2000;

constexpr GdkRGBA signedOutColour{20.0f / 255.0f, 20.0f / 255.0f, 20.0f / 255.0f, 1.0f};
constexpr GdkRGBA signedInColour{1.0f, 1.0f, 1.0f, 1.0f};

const PropertyList* member(const PropertyList& dictionary, std::string_view key) {
    return dictionary.find(key);
}

}  // namespace

GtkMainWindow::GtkMainWindow(GtkApplication* application, const WindowDescription& description,
                             OrvexApplication& receiver, Desktop& desktop, Preferences& preferences,
                             WebKitView& webView, GMenuModel* menu)
    : receiver_(receiver),
      desktop_(desktop),
      preferences_(preferences),
      webView_(webView),
      frameName_(description.frameAutosaveName),
      window_(GObjectPtr<GtkWindow>::adopt(
          GTK_WINDOW(g_object_ref_sink(gtk_application_window_new(application))))),
      overlay_(gtk_overlay_new()),
      css_(GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new())) {
    applyStyle();
    buildWindow(description);
    addWindowControls(description.titlebarRowHeight);
    if (menu != nullptr) {
        addMenu(menu);
    }
    watchTitleStrip();
    connectWindowSignals();
}

void GtkMainWindow::applyStyle() {
    gtk_css_provider_load_from_data(css_.get(), css, -1);
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window_.get())),
                                               GTK_STYLE_PROVIDER(css_.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_add_css_class(GTK_WIDGET(window_.get()), "orvex-main");
}

void GtkMainWindow::buildWindow(const WindowDescription& description) {
    gtk_window_set_title(window_.get(), description.title.c_str());
    gtk_window_set_icon_name(window_.get(), "com.quorlan.orvex");
    // An empty title bar: the page draws the whole window, the controls sit over it.
    GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_visible(titlebar, FALSE);
    gtk_window_set_titlebar(window_.get(), titlebar);
    gtk_widget_set_size_request(GTK_WIDGET(window_.get()), description.minimumWidth,
                                description.minimumHeight);
    gtk_window_set_default_size(window_.get(), description.width, description.height);
    restoreFrame();

    gtk_overlay_set_child(GTK_OVERLAY(overlay_), webView_.widget());
    gtk_window_set_child(window_.get(), overlay_);
}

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

void GtkMainWindow::connectWindowSignals() {
    g_signal_connect(window_.get(), "close-request",
                     G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                         static_cast<GtkMainWindow*>(self)->receiver_.windowShouldClose();
                         return TRUE;
                     }),
                     this);
    g_signal_connect(window_.get(), "notify::fullscreened",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         auto* window = static_cast<GtkMainWindow*>(self);
                         window->placeMenuButton();
                         if (window->isFullScreen()) {
                             window->receiver_.windowDidEnterFullScreen();
                         } else {
                             window->receiver_.windowDidExitFullScreen();
                         }
                     }),
                     this);
    for (const char* property :
         {"notify::default-width", "notify::default-height", "notify::maximized"}) {
        g_signal_connect(window_.get(), property,
                         G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                             static_cast<GtkMainWindow*>(self)->receiver_.windowDidResize();
                         }),
                         this);
    }
}

GtkMainWindow::~GtkMainWindow() {
    cancelMemoryRelease();
    if (maximizeTick_ != 0) {
        gtk_widget_remove_tick_callback(GTK_WIDGET(window_.get()), maximizeTick_);
    }
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_settings(GTK_WIDGET(window_.get())), this);
    g_signal_handlers_disconnect_by_data(click_, this);
    g_signal_handlers_disconnect_by_data(drag_, this);
    if (menuPopover_ != nullptr) {
        gtk_widget_unparent(menuPopover_);
    }
    gtk_style_context_remove_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window_.get())),
                                                  GTK_STYLE_PROVIDER(css_.get()));
    gtk_window_destroy(window_.get());
}

void GtkMainWindow::addOverlay(GtkWidget* widget) {
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), widget);
}

void GtkMainWindow::show() {
    cancelMemoryRelease();
    gtk_window_unminimize(window_.get());
    if (!gtk_widget_get_visible(GTK_WIDGET(window_.get()))) {
        if (gtk_window_is_maximized(window_.get())) {
            maximizeWhenShown_ = true;
        }
        if (maximizeWhenShown_) {
            maximizeOnceDrawn();
        }
    }
    gtk_window_present(window_.get());
}

void GtkMainWindow::maximizeOnceDrawn() {
    // A toplevel that asks to be maximized before its first frame is given a zero size by
    // weston, which then ends the connection over the size the window draws (a protocol
    // error): Orvex quit when a window closed while maximized was shown again. So the window
    // maps at its own size and is maximized once its first frame is out.
    maximizeWhenShown_ = false;
    gtk_window_unmaximize(window_.get());
    if (maximizeTick_ != 0) {
        return;
    }
    maximizeTick_ = gtk_widget_add_tick_callback(
        GTK_WIDGET(window_.get()),
        +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
            auto* self = static_cast<GtkMainWindow*>(data);
            // Ticks come before each frame is drawn: the second comes after the first frame.
            if (++self->maximizeTicks_ < 2) {
                return G_SOURCE_CONTINUE;
            }
            self->maximizeTick_ = 0;
            self->maximizeTicks_ = 0;
            gtk_window_maximize(self->window_.get());
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void GtkMainWindow::hide() {
    // An X11 window manager forgets the state of a window it no longer manages: the window
    // remembers it for when it is shown again.
    if (gtk_window_is_maximized(window_.get())) {
        maximizeWhenShown_ = true;
    }
    gtk_widget_set_visible(GTK_WIDGET(window_.get()), FALSE);
    // A hidden window draws nothing, and the web view stops painting with it: the memory the
    // frames kept on the heap (see keepFrameBuffersInHeap) is only held, so it goes back.
    cancelMemoryRelease();
    releaseMemory_ = g_timeout_add_once(
        memoryReleaseDelayMs,
        +[](gpointer self) {
            static_cast<GtkMainWindow*>(self)->releaseMemory_ = 0;
            returnFreeMemory();
        },
        this);
}

void GtkMainWindow::cancelMemoryRelease() {
    if (releaseMemory_ != 0) {
        g_source_remove(std::exchange(releaseMemory_, 0));
    }
}

void GtkMainWindow::minimize() {
    gtk_window_minimize(window_.get());
}

void GtkMainWindow::zoom() {
    if (gtk_window_is_maximized(window_.get())) {
        gtk_window_unmaximize(window_.get());
    } else {
        gtk_window_maximize(window_.get());
    }
}

bool GtkMainWindow::isFullScreen() const {
    return gtk_window_is_fullscreen(window_.get()) != FALSE;
}

void GtkMainWindow::setFullScreen(bool fullScreen) {
    if (fullScreen) {
        gtk_window_fullscreen(window_.get());
    } else {
        gtk_window_unfullscreen(window_.get());
    }
}

void GtkMainWindow::setSignedInChrome(bool signedIn) {
    if (signedIn) {
        gtk_widget_remove_css_class(GTK_WIDGET(window_.get()), "signed-out");
    } else {
        gtk_widget_add_css_class(GTK_WIDGET(window_.get()), "signed-out");
    }
    webView_.setBackground(signedIn ? signedInColour : signedOutColour);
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

void GtkMainWindow::saveFrame() {
    // X11 and Wayland do not let a client place its window; the size and the maximized state
    // are what can be restored.
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window_.get(), &width, &height);
    PropertyList::Dictionary frame{
        {"width", PropertyList(width)},
        {"height", PropertyList(height)},
        {"maximized", PropertyList(gtk_window_is_maximized(window_.get()) != FALSE ||
                                   (maximizeWhenShown_ &&
                                    !gtk_widget_get_visible(GTK_WIDGET(window_.get()))))},
    };
    try {
        preferences_.setValue(ServiceConfiguration::preferencesDomain, frameName_,
                              PropertyList(frame));
    } catch (const Error& error) {
        g_warning("saving the window frame: %s", error.what());
    }
}

void GtkMainWindow::restoreFrame() {
    auto frame = preferences_.value(ServiceConfiguration::preferencesDomain, frameName_);
    if (!frame) {
        return;
    }
    const auto* width = member(*frame, "width");
    const auto* height = member(*frame, "height");
    if (width != nullptr && height != nullptr && width->as<std::int64_t>() != nullptr &&
        height->as<std::int64_t>() != nullptr && *width->as<std::int64_t>() > 0 &&
        *height->as<std::int64_t>() > 0 && *width->as<std::int64_t>() < 100000 &&
        *height->as<std::int64_t>() < 100000) {
        gtk_window_set_default_size(window_.get(), static_cast<int>(*width->as<std::int64_t>()),
                                    static_cast<int>(*height->as<std::int64_t>()));
    }
    const auto* maximized = member(*frame, "maximized");
    if (maximized != nullptr && maximized->as<bool>() != nullptr && *maximized->as<bool>()) {
        maximizeWhenShown_ = true;
    }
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
