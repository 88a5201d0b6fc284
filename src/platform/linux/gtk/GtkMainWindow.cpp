#include "platform/linux/gtk/GtkMainWindow.h"

#include <utility>

#include "core/app/OrvexApplication.h"
#include "core/config/Preferences.h"
#include "core/config/ServiceConfiguration.h"
#include "core/platform/Desktop.h"
#include "platform/linux/gtk/FrameMemory.h"
#include "platform/linux/gtk/WebKitView.h"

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

}  // namespace orvex
