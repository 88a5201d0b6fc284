#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex {

// GNOME's title-bar double-click setting (org.gnome.desktop.wm.preferences
// action-double-click-titlebar) in the spelling the core reads: "Minimize", "None", or
// nothing for maximize. Actions this window cannot perform (lower, the window menu, shade)
// do nothing rather than maximize.
std::optional<std::string> doubleClickActionFromGnome(std::string_view setting);

// The setting from the running desktop, when its schema is installed; nothing otherwise.
std::optional<std::string> readGnomeDoubleClickSetting();

}  // namespace orvex
