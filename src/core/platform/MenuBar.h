#pragma once

#include <vector>

#include "core/platform/Menu.h"

namespace orvex {

// The application's menu bar, in order.
struct MenuBar {
    std::vector<Menu> menus;

    friend bool operator==(const MenuBar&, const MenuBar&) = default;
};

}  // namespace orvex
