#pragma once

#include <string>
#include <vector>

#include "core/platform/MenuItem.h"

namespace orvex {

// One top-level menu of the menu bar.
struct Menu {
    // Empty for the application menu.
    std::string title;
    std::vector<MenuItem> items;
    // The platform appends its window list to this menu.
    bool isWindowsMenu = false;

    friend bool operator==(const Menu&, const Menu&) = default;
};

}  // namespace orvex
