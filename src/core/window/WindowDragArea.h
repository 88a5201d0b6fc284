#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

// The transparent strip over the top of the window content that drags the window, as plain
// decisions: the adapter asks it whether a pointer event is the strip's, what a press does,
// and where a drag moves the window. Coordinates are the content's (origin top left, y down),
// the same as the page's viewport at its default zoom.
class WindowDragArea {
  public:
    struct Point {
        double x = 0;
        double y = 0;
        friend bool operator==(const Point&, const Point&) = default;
    };

    struct Size {
        double width = 0;
        double height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };

    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;

        // A point on the left or top edge is inside, one on the right or bottom edge is not.
        bool contains(Point point) const {
            return point.x >= x && point.x < x + width && point.y >= y && point.y < y + height;
        }
        friend bool operator==(const Rect&, const Rect&) = default;
    };

    enum class PressAction { none, minimize, zoom, drag };

    // Follows the pointer from the press on: the window keeps its offset to the pointer.
    class Drag {
      public:
        Drag(Point pointerAtPress, Point windowOriginAtPress)
            : pointerAtPress_(pointerAtPress), windowOriginAtPress_(windowOriginAtPress) {}

        Point windowOrigin(Point pointer) const {
            return {windowOriginAtPress_.x + (pointer.x - pointerAtPress_.x),
                    windowOriginAtPress_.y + (pointer.y - pointerAtPress_.y)};
        }

      private:
        Point pointerAtPress_;
        Point windowOriginAtPress_;
    };

    static constexpr double defaultStripHeight = 56;
    // The window buttons sit in this many points from the left edge; outside full screen the
    // strip leaves them to the buttons.
    static constexpr double buttonZoneWidth = 88;
    static constexpr std::size_t maximumRegions = 256;

    explicit WindowDragArea(double stripHeight = defaultStripHeight) : stripHeight_(stripHeight) {}

    double stripHeight() const { return stripHeight_; }
    // Where the page's own controls take the pointer inside the strip.
    const std::vector<Rect>& noDragRegions() const { return noDragRegions_; }
    void setNoDragRegions(std::vector<Rect> regions) { noDragRegions_ = std::move(regions); }

    // Whether a pointer event at `point` belongs to the strip; otherwise the page receives it.
    bool hitTest(Point point, Size bounds, bool fullScreen) const;

    // What a press on the strip does. `doubleClickAction` is the desktop's setting:
    // "Minimize", "None", or anything else (including nothing) to zoom.
    static PressAction pressAction(int clickCount, bool fullScreen,
                                   const std::optional<std::string>& doubleClickAction);

    // The regions of a window-regions message: its "noDrag" member, a list of [x, y, width,
    // height] lists. A value that is not a list of lists of numbers gives no regions at all;
    // entries of another length are skipped; at most the first 256 entries count.
    static std::vector<Rect> regionsFromMessage(const nlohmann::json& body);

  private:
    double stripHeight_;
    std::vector<Rect> noDragRegions_;
};

}  // namespace orvex
