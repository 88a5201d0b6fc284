#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/platform/MainWindowParts.h"
#include "core/window/WindowDragArea.h"

namespace orvex {

class Preferences;

// The main window's chrome: the window, its web view and its spinner as launch builds them,
// the drag strip over the top of the content, the window buttons' places in the title row and
// the full-screen flag kept for the next launch. Before launch there is no window; the
// queries then answer nothing and the changes do nothing.
class WindowChrome {
  public:
    // The height of the title row, which the strip covers.
    static constexpr double titlebarRowHeight = 56;

    explicit WindowChrome(Preferences& preferences) : preferences_(preferences) {}

    // Told each time the window is shown (true), by whatever asked, and hidden (false).
    void setVisibilityObserver(std::function<void(bool shown)> observer) {
        visibilityObserver_ = std::move(observer);
    }

    // Takes the parts launch built; the strip covers the title row from then on.
    void attach(MainWindowParts parts);

    // The parts, or null before launch.
    MainWindow* window() const { return window_.get(); }
    WebView* webView() const { return webView_.get(); }
    Spinner* spinner() const { return spinner_.get(); }
    const WindowDragArea* dragArea() const { return dragArea_.get(); }

    // Whether a pointer event at `point` of the content belongs to the strip (see
    // WindowDragArea::hitTest); never before launch.
    bool stripTakes(WindowDragArea::Point point, WindowDragArea::Size bounds,
                    bool fullScreen) const;

    // Restores the window if minimized, brings it to the front and activates the application.
    // Only after launch.
    void show();
    // The user asked to close the window: it is hidden instead, so closing never quits.
    // Always false, the answer to "close it?".
    bool closeRequested();

    void setSignedIn(bool signedIn);
    // Places the window buttons in the title row, except in full screen, where the desktop
    // shows its own.
    void layoutTrafficLights();
    void didEnterFullScreen();
    void didExitFullScreen();
    // The "orvexWindowRegions" message body: the page's controls inside the strip.
    void updateNoDragRegions(const nlohmann::json& body);
    // Full screen again when the window was in full screen when Orvex last quit.
    void restoreFullScreen();

  private:
    void storeFullScreen(bool fullScreen);

    Preferences& preferences_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<WebView> webView_;
    std::unique_ptr<Spinner> spinner_;
    std::unique_ptr<WindowDragArea> dragArea_;
    std::function<void(bool)> visibilityObserver_;
};

}  // namespace orvex
