#pragma once

#include <vector>

#include "core/app/Menu.h"

namespace orvex {

// The application's menu bar, in order.
struct MenuBar {
    std::vector<Menu> menus;

    // The menus Orvex installs at launch.
    static MenuBar standard();

    friend bool operator==(const MenuBar&, const MenuBar&) = default;
};

}  // namespace orvex
