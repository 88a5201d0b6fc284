/*
 * Cuts a decoration layout at commas and colons, collects the button names it knows in order of
 * appearance, and fills the gaps from defaultOrder.
 */
#include "platform/linux/gtk/WindowButtonOrder.h"

#include <algorithm>
#include <vector>

namespace orvex {

namespace {

constexpr std::array<WindowButton, 3> defaultOrder{WindowButton::close, WindowButton::minimize,
                                                   WindowButton::maximize};

}  // namespace

std::string_view decorationName(WindowButton button) {
    switch (button) {
        case WindowButton::close:
            return "close";
        case WindowButton::minimize:
            return "minimize";
        case WindowButton::maximize:
            // Leaving the switch here gives the function a return value on every path without a
            // default case.
            break;
    }
    return "maximize";
}

std::array<WindowButton, 3> windowButtonOrder(std::string_view decorationLayout) {
    std::vector<WindowButton> named;
    std::size_t start = 0;
    // With <=, an empty layout or a trailing separator yields one last empty token, which matches
    // no button.
    while (start <= decorationLayout.size()) {
        const std::size_t end = decorationLayout.find_first_of(",:", start);
        const std::string_view token =
            decorationLayout.substr(start, end == std::string_view::npos ? end : end - start);
        for (const WindowButton button : defaultOrder) {
            // Names must match exactly, and a repeated name keeps its first place.
            if (token == decorationName(button) && std::ranges::find(named, button) == named.end()) {
                named.push_back(button);
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    for (const WindowButton button : defaultOrder) {
        if (std::ranges::find(named, button) == named.end()) {
            named.push_back(button);
        }
    }
    // Repeats were skipped and missing buttons added, so there are exactly three entries.
    return {named[0], named[1], named[2]};
}

}  // namespace orvex
