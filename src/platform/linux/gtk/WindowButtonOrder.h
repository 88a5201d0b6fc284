#pragma once

#include <array>
#include <string_view>

namespace orvex {

enum class WindowButton { close, minimize, maximize };

// The three window buttons in the order the user's `gtk-decoration-layout` names them (on
// either side of its colon); the ones it does not name follow in the order close, minimize,
// maximize. "appmenu:close" gives close, minimize, maximize; "icon:minimize,maximize,close"
// gives minimize, maximize, close.
std::array<WindowButton, 3> windowButtonOrder(std::string_view decorationLayout);

// The button's name in a decoration layout.
std::string_view decorationName(WindowButton button);

}  // namespace orvex
