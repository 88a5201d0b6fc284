#pragma once

#include <gtk/gtk.h>

#include <array>
#include <optional>
#include <string>

#include "core/platform/MainWindow.h"
#include "core/platform/WindowDescription.h"
#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {

class Desktop;
class OrvexApplication;
class Preferences;
class WebKitView;

// The main window: a GtkApplicationWindow without a title bar whose content is the web view,
// with the window controls and the spinner laid over the top of it.
//
// The title strip is not a widget: a press that the core's drag area claims (WindowDragArea::
// hitTest) is taken in the capture phase before the web view sees it, and every other event,
// scrolling included, reaches the page unchanged. A drag past the threshold becomes the
// desktop's own move operation; a double click does what the desktop's setting says. A right
// click on the strip, or F10, opens the application menu.
class GtkMainWindow final : public MainWindow {
  public:
    GtkMainWindow(GtkApplication* application, const WindowDescription& description,
                  OrvexApplication& receiver, Desktop& desktop, Preferences& preferences,
                  WebKitView& webView, GMenuModel* menu);
    ~GtkMainWindow() override;
    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;

    GtkWindow* window() const { return window_.get(); }
    // Adds a widget over the web view (the spinner).
    void addOverlay(GtkWidget* widget);

    void show() override;
    void hide() override;
    void minimize() override;
    void zoom() override;
    bool isFullScreen() const override;
    void setFullScreen(bool fullScreen) override;
    void setSignedInChrome(bool signedIn) override;
    void placeWindowButtons(double closeX, double minimizeX, double zoomX,
                            double rowHeight) override;
    void beginMove() override;
    bool hasAttachedSheet() const override;
    void saveFrame() override;

  private:
    struct Press {
        GdkDevice* device = nullptr;
        guint button = 0;
        double x = 0;
        double y = 0;
        guint32 time = 0;
    };

    // The constructor's steps.
    void applyStyle();
    void buildWindow(const WindowDescription& description);
    void addWindowControls(double titlebarRowHeight);
    // Gives the three places the buttons in the order of the user's decoration layout.
    void orderWindowButtons();
    void addMenu(GMenuModel* menu);
    void watchTitleStrip();
    void connectWindowSignals();

    void restoreFrame();
    bool stripTakes(double x, double y) const;
    void clickPressed(GtkGestureClick* gesture, int count, double x, double y);
    void pressed(int count);
    void forgetPresses();
    void maximizeOnceDrawn();
    void dragged(double offsetX, double offsetY);
    void placeMenuButton();
    // Opens the menu from its button, or where the window buttons are when it has none.
    void openMenu();
    void popupMenu(double x, double y);
    void cancelMemoryRelease();

    OrvexApplication& receiver_;
    Desktop& desktop_;
    Preferences& preferences_;
    WebKitView& webView_;
    std::string frameName_;
    GObjectPtr<GtkWindow> window_;
    GtkWidget* overlay_;
    GtkWidget* menuButton_ = nullptr;
    GtkWidget* menuPopover_ = nullptr;
    double rowHeight_ = 56;
    // The theme's window controls in the three places from the left, one button each.
    std::array<GtkWidget*, 3> controls_{};
    GtkGesture* click_ = nullptr;
    GtkGesture* drag_ = nullptr;
    GObjectPtr<GtkCssProvider> css_;
    std::optional<Press> press_;
    bool moving_ = false;
    bool maximizeWhenShown_ = false;
    guint maximizeTick_ = 0;
    int maximizeTicks_ = 0;
    // Returns the free frame memory once a hidden window has drawn its last frame.
    guint releaseMemory_ = 0;
};

}  // namespace orvex
