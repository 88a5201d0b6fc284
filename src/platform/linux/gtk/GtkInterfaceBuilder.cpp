/*
 * Turns the program's menu and window descriptions into GTK objects and routes menu choices back
 * to the program. installMenuBar registers application actions that all lead to perform, which
 * finds the target by the action's name. createMainWindow hands the window, web view and spinner
 * to its caller but keeps plain pointers to the first two for perform and mainWindow, so those
 * parts must outlive any later use here. The menu has to be installed first if the window is to
 * receive it.
 */
#include "platform/linux/gtk/GtkInterfaceBuilder.h"

#include <memory>

#include "core/app/OrvexApplication.h"
#include "core/platform/Desktop.h"
#include "platform/linux/gtk/GtkMainWindow.h"
#include "platform/linux/gtk/GtkSpinnerView.h"
#include "platform/linux/gtk/WebKitView.h"

namespace orvex {

namespace {

// "selectAll:" -> "selectAll": action names may not contain a colon.
std::string actionName(const std::string& action) {
    return action.ends_with(':') ? action.substr(0, action.size() - 1) : action;
}

// Expects the name without its colon. Null means that the action is not an editing command, and
// perform then goes on to its other names.
const char* editingCommand(const std::string& action) {
    if (action == "undo") {
        return WEBKIT_EDITING_COMMAND_UNDO;
    }
    if (action == "redo") {
        return WEBKIT_EDITING_COMMAND_REDO;
    }
    if (action == "cut") {
        return WEBKIT_EDITING_COMMAND_CUT;
    }
    if (action == "copy") {
        return WEBKIT_EDITING_COMMAND_COPY;
    }
    if (action == "paste") {
        return WEBKIT_EDITING_COMMAND_PASTE;
    }
    if (action == "selectAll") {
        return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    }
    return nullptr;
}

}  // namespace

GtkInterfaceBuilder::GtkInterfaceBuilder(GtkApplication* application, EventLoop& loop,
                                         Desktop& desktop, Preferences& preferences,
                                         std::filesystem::path webExtensions)
    : application_(application),
      loop_(loop),
      desktop_(desktop),
      preferences_(preferences),
      webExtensions_(std::move(webExtensions)) {}

// Null until createMainWindow has run, so callers must allow for having no window.
GtkWindow* GtkInterfaceBuilder::mainWindow() const {
    return window_ != nullptr ? window_->window() : nullptr;
}

void GtkInterfaceBuilder::installMenuBar(const MenuBar& menuBar) {
    menu_ = GObjectPtr<GMenu>::adopt(g_menu_new());
    for (const auto& menu : menuBar.menus) {
        const auto submenu = GObjectPtr<GMenu>::adopt(g_menu_new());
        auto section = GObjectPtr<GMenu>::adopt(g_menu_new());
        for (const auto& item : menu.items) {
            if (item.isSeparator()) {
                // GTK draws the line between sections, so a separator closes the current one. For
                // Undo, separator, Cut the result is two sections of one item each.
                g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
                // The submenu links to the section and does not copy it, so adding to the old one
                // would put later items above the separator.
                section = GObjectPtr<GMenu>::adopt(g_menu_new());
                continue;
            }
            std::string name = actionName(item.action);
            // GtkApplication offers its actions to menus under the "app" prefix; "selectAll:"
            // becomes "app.selectAll", while the action itself is registered as "selectAll".
            std::string detailed = "app." + name;
            g_menu_append(section.get(), item.title.c_str(), detailed.c_str());
            // Items with the same action share one GSimpleAction, so a repeated name does not
            // connect a second handler.
            if (g_action_map_lookup_action(G_ACTION_MAP(application_), name.c_str()) == nullptr) {
                const auto action =
                    GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(name.c_str(), nullptr));
                auto* self = this;
                // The builder is passed as a plain pointer with no destroy notify, so it must live
                // as long as these actions can be activated.
                g_signal_connect_data(
                    action.get(), "activate",
                    G_CALLBACK(+[](GSimpleAction* activated, GVariant*, gpointer data) {
                        static_cast<GtkInterfaceBuilder*>(data)->perform(
                            g_action_get_name(G_ACTION(activated)));
                    }),
                    self, nullptr, GConnectFlags{});
                g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action.get()));
            }
            if (std::string accelerator = item.accelerator(); !accelerator.empty()) {
                const char* accelerators[] = {accelerator.c_str(), nullptr};
                // This replaces the accelerators set before for the action: when two items share
                // it, the last one with an accelerator wins.
                gtk_application_set_accels_for_action(application_, detailed.c_str(), accelerators);
            }
        }
        // No separator follows the last group, so it is added here.
        g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
        const char* title = menu.title.empty() ? "Orvex" : menu.title.c_str();
        g_menu_append_submenu(menu_.get(), title, G_MENU_MODEL(submenu.get()));
    }
    // Desktops that show a global menu take it from here; inside the window it is the popover
    // of the title strip (right click, F10).
    gtk_application_set_menubar(application_, G_MENU_MODEL(menu_.get()));
}

MainWindowParts GtkInterfaceBuilder::createMainWindow(const WindowDescription& description) {
    WebKitView::configureWebProcesses(webExtensions_, description);
    // receiver_ is dereferenced here and must be set beforehand. The view is built before the
    // window because the window takes a reference to it.
    auto webView = std::make_unique<WebKitView>(description, *receiver_, loop_);
    auto window = std::make_unique<GtkMainWindow>(application_, description, *receiver_, desktop_,
                                                  preferences_, *webView,
                                                  menu_ ? G_MENU_MODEL(menu_.get()) : nullptr);
    auto spinner = std::make_unique<GtkSpinnerView>(description.spinnerAccessibilityLabel);
    window->addOverlay(spinner->widget());
    // The pointers are taken before the moves below, which leave the local unique_ptrs empty.
    window_ = window.get();
    webView_ = webView.get();
    return MainWindowParts{std::move(window), std::move(webView), std::move(spinner)};
}

void GtkInterfaceBuilder::perform(const std::string& action) {
    // Handled ahead of the window check, so diagnostics can be copied even when no window was ever
    // made.
    if (action == "copyDiagnostics") {
        if (copyDiagnostics_) {
            copyDiagnostics_();
        }
        return;
    }
    // Without a receiver or a window, quitting still works and the remaining actions are dropped:
    // "reloadWindow" does nothing here. webView_ needs no check of its own, since createMainWindow
    // sets it together with window_.
    if (receiver_ == nullptr || window_ == nullptr) {
        if (action == "terminate") {
            desktop_.terminate();
        }
        return;
    }
    if (const char* command = editingCommand(action)) {
        webView_->executeEditingCommand(command);
    } else if (action == "checkForUpdates") {
        receiver_->checkForUpdates();
    } else if (action == "reloadWindow") {
        receiver_->reloadWindow();
    } else if (action == "restartService") {
        receiver_->restartService();
    } else if (action == "quitAndStopService") {
        receiver_->quitAndStopService();
    } else if (action == "terminate") {
        desktop_.terminate();
    } else if (action == "hide") {
        window_->hide();
    } else if (action == "unhideAllApplications") {
        receiver_->showWindow();
    } else if (action == "performMiniaturize") {
        window_->minimize();
    } else if (action == "performZoom") {
        window_->zoom();
    } else if (action == "performClose") {
        // Asks the window to close as its title-bar button does, so a close-request handler can
        // still refuse; "terminate" goes past that.
        gtk_window_close(window_->window());
    } else if (action == "orderFrontStandardAboutPanel") {
        // The arguments are pairs of property name and value, ended by the null.
        gtk_show_about_dialog(window_->window(), "program-name", "Orvex", "logo-icon-name",
                              "com.quorlan.orvex", nullptr);
    }
    // hideOtherApplications: a Linux desktop gives applications no way to hide the others.
}

}  // namespace orvex
