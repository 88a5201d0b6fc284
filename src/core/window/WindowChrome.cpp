/*
 * Holds the main window's parts and passes changes from the desktop and the page on to them.
 * attach() must come before show(), closeRequested() and setSignedIn(), which use the window
 * without a null test. Showing and hiding are passed on to an observer if one is set, and entering
 * or leaving full screen is written to the preferences.
 */
#include "core/window/WindowChrome.h"

#include "core/config/ApplicationDefaults.h"
#include "core/config/Preferences.h"
#include "core/config/PropertyList.h"
#include "core/config/ServiceConfiguration.h"
#include "core/platform/MainWindow.h"

namespace orvex {
namespace {

// The window buttons' x positions in the title row.
constexpr double closeButtonX = 20;
// Keep all three positions left of WindowDragArea::buttonZoneWidth (88): outside full screen the
// strip takes presses from there on.
constexpr double minimizeButtonX = 40;
constexpr double zoomButtonX = 60;

}  // namespace

void WindowChrome::attach(MainWindowParts parts) {
    window_ = std::move(parts.window);
    webView_ = std::move(parts.webView);
    spinner_ = std::move(parts.spinner);
    // The new strip has no regions yet, so all of it right of the button zone drags until the page
    // sends some.
    dragArea_ = std::make_unique<WindowDragArea>(titlebarRowHeight);
}

bool WindowChrome::stripTakes(WindowDragArea::Point point, WindowDragArea::Size bounds,
                              bool fullScreen) const {
    return dragArea_ && dragArea_->hitTest(point, bounds, fullScreen);
}

void WindowChrome::show() {
    window_->show();
    if (visibilityObserver_) {
        visibilityObserver_(true);
    }
}

bool WindowChrome::closeRequested() {
    window_->hide();
    if (visibilityObserver_) {
        visibilityObserver_(false);
    }
    return false;
}

void WindowChrome::setSignedIn(bool signedIn) {
    window_->setSignedInChrome(signedIn);
    layoutTrafficLights();
}

void WindowChrome::layoutTrafficLights() {
    if (!window_ || window_->isFullScreen()) {
        return;
    }
    window_->placeWindowButtons(closeButtonX, minimizeButtonX, zoomButtonX, titlebarRowHeight);
}

void WindowChrome::didEnterFullScreen() {
    storeFullScreen(true);
}

void WindowChrome::didExitFullScreen() {
    storeFullScreen(false);
    // Calls to layoutTrafficLights() during full screen placed nothing, so the buttons are placed
    // now.
    layoutTrafficLights();
}

void WindowChrome::updateNoDragRegions(const nlohmann::json& body) {
    // Regions that arrive before attach() are dropped, not kept for the strip made later.
    if (dragArea_) {
        dragArea_->setNoDragRegions(WindowDragArea::regionsFromMessage(body));
    }
}

void WindowChrome::restoreFullScreen() {
    // Without a stored flag the window stays as it is.
    if (preferences_
            .boolValue(ServiceConfiguration::preferencesDomain, ApplicationDefaults::fullScreenKey)
            .value_or(false)) {
        window_->setFullScreen(true);
    }
}

void WindowChrome::storeFullScreen(bool fullScreen) {
    try {
        preferences_.setValue(ServiceConfiguration::preferencesDomain,
                              ApplicationDefaults::fullScreenKey, PropertyList(fullScreen));
    } catch (const Error&) {
        // The flag only restores full screen at the next launch; a window callback has no one
        // to report a failed write to.
    }
}

}  // namespace orvex
