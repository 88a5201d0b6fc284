#pragma once

#include "core/platform/MainWindowParts.h"
#include "core/platform/MenuBar.h"
#include "core/platform/WindowDescription.h"

namespace orvex {

// Builds the application's user interface at launch; called once each.
class InterfaceBuilder {
  public:
    virtual ~InterfaceBuilder() = default;

    // Installs the menu bar and its shortcuts. Items whose target is the delegate call the
    // OrvexApplication member of the same name (checkForUpdates, reloadWindow).
    virtual void installMenuBar(const MenuBar& menuBar) = 0;
    // Creates the main window as described, with the OrvexApplication as the receiver of its
    // window, web view and script channel events.
    virtual MainWindowParts createMainWindow(const WindowDescription& description) = 0;
};

}  // namespace orvex
