/*
 * Decides by plain geometry which pointer events the drag strip takes, maps a press to an action
 * and reads no-drag regions from JSON. Regions that regionsFromMessage() returns affect hitTest()
 * only once they are set on the object.
 */
#include "core/window/WindowDragArea.h"

#include <algorithm>
#include <array>

namespace orvex {

bool WindowDragArea::hitTest(Point point, Size bounds, bool fullScreen) const {
    if (!Rect{0, 0, bounds.width, bounds.height}.contains(point)) {
        return false;
    }
    if (point.y >= stripHeight_) {
        return false;
    }
    // In a strip 56 high, (87, 10) is left to the buttons, while (88, 10) drags unless a region
    // covers it.
    if (!fullScreen && point.x < buttonZoneWidth) {
        return false;
    }
    return std::ranges::none_of(noDragRegions_,
                                [point](const Rect& region) { return region.contains(point); });
}

WindowDragArea::PressAction WindowDragArea::pressAction(
    int clickCount, bool fullScreen, const std::optional<std::string>& doubleClickAction) {
    // Tested before full screen, so a double click acts there too. An absent setting equals
    // neither string and zooms.
    if (clickCount == 2) {
        if (doubleClickAction == "Minimize") {
            return PressAction::minimize;
        }
        if (doubleClickAction == "None") {
            return PressAction::none;
        }
        return PressAction::zoom;
    }
    // A full-screen window does not move.
    return fullScreen ? PressAction::none : PressAction::drag;
}

std::vector<WindowDragArea::Rect> WindowDragArea::regionsFromMessage(const nlohmann::json& body) {
    if (!body.is_object()) {
        return {};
    }
    const auto noDrag = body.find("noDrag");
    if (noDrag == body.end() || !noDrag->is_array()) {
        return {};
    }
    // Types are checked before any conversion, because get<double>() throws on a value such as a
    // string.
    const bool wellFormed = std::ranges::all_of(*noDrag, [](const nlohmann::json& entry) {
        return entry.is_array() && std::ranges::all_of(entry, [](const nlohmann::json& number) {
                   return number.is_number();
               });
    });
    if (!wellFormed) {
        return {};
    }
    std::vector<Rect> regions;
    std::size_t taken = 0;
    for (const nlohmann::json& entry : *noDrag) {
        // Counted before the length test, so skipped entries use up places too.
        if (taken++ == maximumRegions) {
            break;
        }
        // A longer entry would write past the four values.
        if (entry.size() != 4) {
            continue;
        }
        std::array<double, 4> values{};
        std::ranges::transform(entry, values.begin(),
                               [](const nlohmann::json& number) { return number.get<double>(); });
        regions.push_back({values[0], values[1], values[2], values[3]});
    }
    return regions;
}

}  // namespace orvex
