#pragma once

#include <string>

namespace orvex {

// A navigation the web view asks about, before it starts.
struct NavigationAction {
    std::string url;
    // False for a request to open a new window (a link with a blank target, window.open).
    bool hasTargetFrame = true;
    // Meaningful only with a target frame.
    bool targetIsMainFrame = true;
    // Started by the user (a click, a key press), not by a page's script on its own.
    bool userGesture = false;
};

}  // namespace orvex
