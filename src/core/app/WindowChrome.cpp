#include "core/app/OrvexApplication.h"
#include "core/app/WindowDragArea.h"
#include "core/config/PropertyList.h"
#include "core/platform/MainWindow.h"
#include "core/platform/Preferences.h"

namespace orvex {
namespace {

// The window buttons' x positions in the title row.
constexpr double closeButtonX = 20;
constexpr double minimizeButtonX = 40;
constexpr double zoomButtonX = 60;

void storeFullScreen(OrvexApplication& app, bool fullScreen) {
    try {
        app.preferences.setValue(OrvexApplication::defaultsDomain, OrvexApplication::fullScreenKey,
                                 PropertyList(fullScreen));
    } catch (const Error&) {
        // The flag only restores full screen at the next launch; a window callback has no one
        // to report a failed write to.
    }
}

}  // namespace

void OrvexApplication::setSignedIn(bool signedIn) {
    window->setSignedInChrome(signedIn);
    layoutTrafficLights();
}

void OrvexApplication::layoutTrafficLights() {
    if (!window || window->isFullScreen()) {
        return;
    }
    window->placeWindowButtons(closeButtonX, minimizeButtonX, zoomButtonX, titlebarRowHeight);
}

void OrvexApplication::windowDidResize() {
    layoutTrafficLights();
}

void OrvexApplication::windowDidEnterFullScreen() {
    storeFullScreen(*this, true);
}

void OrvexApplication::windowDidExitFullScreen() {
    storeFullScreen(*this, false);
    layoutTrafficLights();
}

void OrvexApplication::updateNoDragRegions(const nlohmann::json& body) {
    if (dragArea) {
        dragArea->noDragRegions = WindowDragArea::regionsFromMessage(body);
    }
}

}  // namespace orvex
