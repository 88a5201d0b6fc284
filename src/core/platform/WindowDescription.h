#pragma once

#include <string>
#include <vector>

namespace orvex {

// What the platform builds for the main window at launch: the window, its web view with the
// script channels and the bootstrap script, and the spinner centred over the content.
struct WindowDescription {
    int width = 0;
    int height = 0;
    int minimumWidth = 0;
    int minimumHeight = 0;
    std::string title;
    // The frame saved under this name by an earlier run replaces the centred frame.
    std::string frameAutosaveName;
    // Plain channels, in registration order; their messages go to didReceiveScriptMessage.
    std::vector<std::string> plainChannels;
    // The reply-capable channel, in the page's world; its messages go to
    // didReceiveScriptMessageWithReply.
    std::string replyChannel;
    // Injected at document start into the main frame only.
    std::string bootstrapScript;
    // Height of the title strip drawn over the top of the web view.
    double titlebarRowHeight = 0;
    std::string spinnerAccessibilityLabel;

    friend bool operator==(const WindowDescription&, const WindowDescription&) = default;
};

}  // namespace orvex
