#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/platform/InterfaceBuilder.h"
#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {

class Desktop;
class EventLoop;
class GtkMainWindow;
class OrvexApplication;
class Preferences;
class WebKitView;

// Builds the menu model with its shortcuts and the main window with its web view and spinner.
class GtkInterfaceBuilder final : public InterfaceBuilder {
  public:
    // `webExtensions` is the folder holding the web-process extension.
    GtkInterfaceBuilder(GtkApplication* application, EventLoop& loop, Desktop& desktop,
                        Preferences& preferences, std::filesystem::path webExtensions);
    GtkInterfaceBuilder(const GtkInterfaceBuilder&) = delete;
    GtkInterfaceBuilder& operator=(const GtkInterfaceBuilder&) = delete;

    // The application that receives the window's events; set before launch.
    void setReceiver(OrvexApplication& receiver) { receiver_ = &receiver; }
    // What the Help menu's "Copy Diagnostics" does.
    void setCopyDiagnostics(std::function<void()> copy) { copyDiagnostics_ = std::move(copy); }
    // The main window once built, for dialogs; null before.
    GtkWindow* mainWindow() const;

    void installMenuBar(const MenuBar& menuBar) override;
    MainWindowParts createMainWindow(const WindowDescription& description) override;

  private:
    void perform(const std::string& action);

    GtkApplication* application_;
    EventLoop& loop_;
    Desktop& desktop_;
    Preferences& preferences_;
    std::filesystem::path webExtensions_;
    OrvexApplication* receiver_ = nullptr;
    std::function<void()> copyDiagnostics_;
    GObjectPtr<GMenu> menu_;
    // Owned by the application once built.
    GtkMainWindow* window_ = nullptr;
    WebKitView* webView_ = nullptr;
};

}  // namespace orvex
