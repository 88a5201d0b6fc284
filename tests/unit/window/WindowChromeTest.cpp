/*
 * Checks the chrome around the page: the signed-in look, the placement of the window buttons, the
 * stored full-screen state and the regions excluded from dragging. Events go in through the app or
 * its chrome, and the fake window records the results. Whether the window is in full screen
 * decides if the buttons are placed at all.
 */
#include <gtest/gtest.h>

#include "core/config/ApplicationDefaults.h"
#include "core/config/ServiceConfiguration.h"
#include "core/window/WindowDragArea.h"
#include "support/AppHarness.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

class WindowChromeTest : public ::testing::Test {
  protected:
    WindowChromeTest() {
        h.attachWindow();
        window = h.interfaceBuilder.window;
    }

    // An unset preference comes back as an empty optional, which equals neither true nor false, so
    // the checks also prove that something was stored.
    std::optional<bool> storedFullScreen() {
        return h.preferences.boolValue(ServiceConfiguration::preferencesDomain,
                                       ApplicationDefaults::fullScreenKey);
    }

    AppHarness h;
    FakeMainWindow* window = nullptr;
};

TEST_F(WindowChromeTest, SigningInAndOutSwitchesTheChromeAndPlacesTheButtonsInTheRow) {
    h.app->chrome().setSignedIn(true);
    EXPECT_TRUE(window->signedInChrome);
    EXPECT_EQ(window->buttons, (FakeMainWindow::Buttons{20, 40, 60, 56}));
    h.app->chrome().setSignedIn(false);
    EXPECT_FALSE(window->signedInChrome);
    // Both switches place the buttons, signing out included.
    EXPECT_EQ(window->buttonPlacements, 2);
}

TEST_F(WindowChromeTest, TheButtonsAreLeftToTheDesktopInFullScreenAndComeBackAfterIt) {
    // The fake's flag is set before the callback so that the window's state and the reported event
    // agree.
    window->fullScreen = true;
    h.app->windowDidEnterFullScreen();
    h.app->windowDidResize();
    h.app->chrome().setSignedIn(true);
    EXPECT_EQ(window->buttonPlacements, 0);
    EXPECT_EQ(storedFullScreen(), true);

    window->fullScreen = false;
    h.app->windowDidExitFullScreen();
    // Leaving full screen places the buttons by itself, without waiting for a resize.
    EXPECT_EQ(window->buttonPlacements, 1);
    EXPECT_EQ(storedFullScreen(), false);
    h.app->windowDidResize();
    EXPECT_EQ(window->buttons, (FakeMainWindow::Buttons{20, 40, 60, 56}));
}

TEST_F(WindowChromeTest, ARegionsMessageReplacesTheRegionsWholesale) {
    h.app->chrome().updateNoDragRegions({{"noDrag", {{100, 0, 50, 56}, {300, 8, 40, 40}}}});
    EXPECT_EQ(h.app->chrome().dragArea()->noDragRegions(),
              (std::vector<WindowDragArea::Rect>{{100, 0, 50, 56}, {300, 8, 40, 40}}));
    // The point (120, 10) lies inside the first region, which spans x 100 to 150 and y 0 to 56.
    // Once the regions are cleared, the same point belongs to the drag strip again.
    EXPECT_FALSE(h.app->chrome().dragArea()->hitTest({120, 10}, {1180, 800}, false));

    h.app->chrome().updateNoDragRegions(nlohmann::json::object());
    EXPECT_TRUE(h.app->chrome().dragArea()->noDragRegions().empty());
    EXPECT_TRUE(h.app->chrome().dragArea()->hitTest({120, 10}, {1180, 800}, false));
}

}  // namespace
