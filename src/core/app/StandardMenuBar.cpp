/*
 * Builds the application's menu bar as plain values and turns a menu item's shortcut into
 * accelerator text. The entries go through one helper that fills in the default modifier, so the
 * tables state a key and name modifiers only where they differ. An item carries an action name and
 * a target rather than a callback. The accelerator text is derived later from the stored key and
 * modifiers, where an upper-case letter stands for Shift.
 */
#include "core/app/StandardMenuBar.h"

#include "core/tray/StatusMenu.h"

#include <array>
#include <cctype>
#include <string_view>
#include <tuple>

namespace orvex {
namespace {

using Target = MenuItem::Target;

// Items go to the first responder unless the caller passes a target; the entries that pass the
// delegate have to spell out key and modifiers first, because the target is the last parameter.
MenuItem item(std::string title, std::string action, std::string key = {},
              std::uint32_t modifiers = MenuItem::none, Target target = Target::firstResponder) {
    // A shortcut without explicit modifiers takes the command modifier.
    if (!key.empty() && modifiers == MenuItem::none) {
        // Explicit modifiers are kept as given, so one that should include command must name it,
        // as "Hide Others" does with option and command.
        modifiers = MenuItem::command;
    }
    return {std::move(title), std::move(action), std::move(key), modifiers, target};
}

// "Redo" has the key "Z" in upper case: that is what sets it apart from "Undo", since both get the
// command modifier alone.
Menu editMenu() {
    // (title, action, key), in menu order.
    constexpr std::array<std::tuple<std::string_view, std::string_view, std::string_view>, 6>
        editing{{
            {"Undo", "undo:", "z"},
            {"Redo", "redo:", "Z"},
            {"Cut", "cut:", "x"},
            {"Copy", "copy:", "c"},
            {"Paste", "paste:", "v"},
            {"Select All", "selectAll:", "a"},
        }};
    Menu menu{.title = "Edit", .items = {}, .isWindowsMenu = false};
    for (const auto& [title, action, key] : editing) {
        menu.items.push_back(item(std::string(title), std::string(action), std::string(key)));
    }
    return menu;
}

}  // namespace

MenuBar standardMenuBar() {
    Menu application{
        .title = "",
        .items =
            {
                item("About Orvex", "orderFrontStandardAboutPanel:"),
                item("Check for Updates…", "checkForUpdates:", {}, MenuItem::none,
                     Target::delegate),
                MenuItem::separator(),
                item("Hide Orvex", "hide:", "h"),
                item("Hide Others", "hideOtherApplications:", "h",
                     MenuItem::option | MenuItem::command),
                item("Show All", "unhideAllApplications:"),
                MenuItem::separator(),
                // The status icon's service commands, for desktops without a tray.
                item(StatusMenu::restartTitle, "restartService:", {}, MenuItem::none,
                     Target::delegate),
                MenuItem::separator(),
                item("Quit Orvex", "terminate:", "q"),
                item(StatusMenu::quitAndStopTitle, "quitAndStopService:", {}, MenuItem::none,
                     Target::delegate),
            },
        .isWindowsMenu = false,
    };
    Menu view{
        .title = "View",
        .items = {item("Reload", "reloadWindow:", "r", MenuItem::command, Target::delegate)},
        .isWindowsMenu = false,
    };
    Menu windowMenu{
        .title = "Window",
        .items =
            {
                item("Minimize", "performMiniaturize:", "m"),
                item("Zoom", "performZoom:"),
                item("Close", "performClose:", "w"),
            },
        .isWindowsMenu = true,
    };
    // The platform gathers the diagnostics report and puts it on the clipboard.
    Menu help{
        .title = "Help",
        .items = {item("Copy Diagnostics", "copyDiagnostics:")},
        .isWindowsMenu = false,
    };
    return MenuBar{{std::move(application), editMenu(), std::move(view), std::move(windowMenu),
                    std::move(help)}};
}

// Command is written as Control and option as Alt. "h" with both gives "<Control><Alt>h", and "Z"
// with command gives "<Control><Shift>z". An item without a key gives an empty string, whatever
// its modifiers.
std::string MenuItem::accelerator() const {
    if (key.empty()) {
        return {};
    }
    std::string text;
    if ((modifiers & command) != 0) {
        text += "<Control>";
    }
    if ((modifiers & option) != 0) {
        text += "<Alt>";
    }
    std::string name = key;
    // Only a single character is tested for case, so a longer key name passes through unchanged.
    // The cast to unsigned char is needed because std::isupper is undefined for negative values.
    if (key.size() == 1 && std::isupper(static_cast<unsigned char>(key[0])) != 0) {
        text += "<Shift>";
        name = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
    }
    return text + name;
}

}  // namespace orvex
