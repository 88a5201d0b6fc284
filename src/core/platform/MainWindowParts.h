#pragma once

#include <memory>

#include "core/platform/MainWindow.h"
#include "core/platform/Spinner.h"
#include "core/platform/WebView.h"

namespace orvex {

// The main window as built: the window (not yet shown), its web view and the spinner (visible,
// not animating).
struct MainWindowParts {
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WebView> webView;
    std::unique_ptr<Spinner> spinner;
};

}  // namespace orvex
