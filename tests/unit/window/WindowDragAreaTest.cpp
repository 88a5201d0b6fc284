/*
 * Pins down the geometry and decisions of the drag strip without any window: which points it
 * takes, what a press does, where a dragged window goes and how a page message becomes rectangles.
 * Hit tests combine the window bounds, the strip height, the zone of the window buttons and the
 * excluded regions. Message parsing is strict about types but lenient about entry lengths, and
 * these two cases end differently: one clears everything, the other skips a single entry.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/window/WindowDragArea.h"

using namespace orvex;
using nlohmann::json;

namespace {

using Point = WindowDragArea::Point;
using Rect = WindowDragArea::Rect;
using Press = WindowDragArea::PressAction;

// Only the bounds for hit tests. Valid points run from 0 up to, but not including, 1180 and 800.
const WindowDragArea::Size window{1180, 800};

struct HitCase {
    const char* name;
    Point point;
    bool fullScreen;
    // The expected result: true when the strip takes the point for dragging, false when it passes
    // it on.
    bool strip;
};

class DragStripHitTest : public ::testing::TestWithParam<HitCase> {};

TEST_P(DragStripHitTest, TheStripTakesOnlyItsOwnPoints) {
    WindowDragArea area;
    // A page control in the strip, 100 points wide from x 600.
    area.setNoDragRegions({{600, 10, 100, 36}});
    EXPECT_EQ(area.hitTest(GetParam().point, window, GetParam().fullScreen), GetParam().strip);
}

// Ranges include their start and exclude their end. With the default height, y 55.9 is in the
// strip and 56 is not; the region covers x 600 up to 700 and y 10 up to 46, so x 700 drags again.
// Points left of x 88 are left to the buttons, except in full screen. The outsideBoundsLeft row
// uses full screen so that the bounds, not the button zone, must reject it.
INSTANTIATE_TEST_SUITE_P(Points, DragStripHitTest,
                         ::testing::Values(HitCase{"insideStrip", {300, 55.9}, false, true},
                                           HitCase{"belowStrip", {300, 56}, false, false},
                                           HitCase{"topEdge", {300, 0}, false, true},
                                           HitCase{"buttonZone", {87, 20}, false, false},
                                           HitCase{"buttonZoneEdge", {88, 20}, false, true},
                                           HitCase{"buttonZoneInFullScreen", {87, 20}, true, true},
                                           HitCase{"regionLeftEdge", {600, 20}, false, false},
                                           HitCase{"regionTopEdge", {650, 10}, false, false},
                                           HitCase{"regionRightEdge", {700, 20}, false, true},
                                           HitCase{"regionBottomEdge", {650, 46}, false, true},
                                           HitCase{"regionInside", {699.9, 45.9}, false, false},
                                           HitCase{"outsideBoundsLeft", {-1, 20}, true, false},
                                           HitCase{"outsideBoundsRight", {1180, 20}, false, false},
                                           HitCase{
                                               "outsideBoundsAbove", {300, -0.1}, false, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(DragStripHitTest, FollowsAChangedStripHeightAndEmptyRegions) {
    // The constructor argument replaces the default height, and the edge moves with it: 29 is
    // inside, 30 is not.
    WindowDragArea area(30);
    EXPECT_TRUE(area.hitTest({300, 29}, window, false));
    EXPECT_FALSE(area.hitTest({300, 30}, window, false));
    // A region of width 0 starts and ends at x 200, so not even a point on its own edge is
    // excluded.
    area.setNoDragRegions({{200, 0, 0, 30}});
    EXPECT_TRUE(area.hitTest({200, 10}, window, false)) << "an empty region contains nothing";
}

struct PressCase {
    int clicks;
    bool fullScreen;
    // The desktop's double-click setting; nullopt means that it isn't set.
    std::optional<std::string> setting;
    Press action;
};

class StripPress : public ::testing::TestWithParam<PressCase> {};

TEST_P(StripPress, ADoubleClickFollowsTheDesktopSettingAndOtherPressesDrag) {
    const PressCase& c = GetParam();
    EXPECT_EQ(WindowDragArea::pressAction(c.clicks, c.fullScreen, c.setting), c.action);
}

// The setting matters only for exactly two clicks. "Minimize" and "None" are matched with their
// exact case, and anything else, "minimize" and an unset value included, zooms. Other click counts
// drag, three clicks too. Full screen turns dragging off but leaves a double click working.
INSTANTIATE_TEST_SUITE_P(Presses, StripPress,
                         ::testing::Values(PressCase{2, false, "Minimize", Press::minimize},
                                           PressCase{2, false, "None", Press::none},
                                           PressCase{2, false, std::nullopt, Press::zoom},
                                           PressCase{2, false, "Maximize", Press::zoom},
                                           PressCase{2, false, "minimize", Press::zoom},
                                           PressCase{2, true, "Minimize", Press::minimize},
                                           PressCase{1, false, "Minimize", Press::drag},
                                           PressCase{3, false, "Minimize", Press::drag},
                                           PressCase{1, true, std::nullopt, Press::none},
                                           PressCase{3, true, std::nullopt, Press::none}));

// The new origin is the starting origin plus the pointer's movement: from (500, 300) to (530, 290)
// is (+30, -10), so (100, 80) becomes (130, 70). Nothing is clamped, and the origin may turn
// negative.
TEST(WindowDrag, TheWindowKeepsItsOffsetToThePointer) {
    const WindowDragArea::Drag drag({500, 300}, {100, 80});
    EXPECT_EQ(drag.windowOrigin({500, 300}), (Point{100, 80}));
    EXPECT_EQ(drag.windowOrigin({530, 290}), (Point{130, 70}));
    EXPECT_EQ(drag.windowOrigin({400, 350}), (Point{0, 130}));
    EXPECT_EQ(drag.windowOrigin({-100, -20}), (Point{-500, -240}));
}

std::vector<Rect> regions(const json& body) {
    return WindowDragArea::regionsFromMessage(body);
}

// Entries with three, five or no numbers are left out, while their neighbours keep their order.
// Fractions are preserved.
TEST(WindowRegionsMessage, ReadsRectanglesAndSkipsEntriesOfOtherLengths) {
    EXPECT_EQ(regions({{"noDrag", {{1, 2, 3, 4}, {5, 6, 7}, {8.5, 9, 10, 11}, {1, 2, 3, 4, 5}}}}),
              (std::vector<Rect>{{1, 2, 3, 4}, {8.5, 9, 10, 11}}));
    EXPECT_EQ(regions({{"noDrag", json::array({json::array()})}}), std::vector<Rect>{});
}

TEST(WindowRegionsMessage, UsesOnlyTheFirst256Entries) {
    json list = json::array();
    for (int index = 0; index < 300; ++index) {
        list.push_back({index, 0, 1, 1});
    }
    const auto result = regions({{"noDrag", list}});
    ASSERT_EQ(result.size(), 256u);
    // Indexes 0 to 255 are used, so the last rectangle carries x 255.
    EXPECT_EQ(result.back(), (Rect{255, 0, 1, 1}));

    // Skipped entries among the first 256 are not made up from later ones.
    list[0] = {1, 2, 3};
    EXPECT_EQ(regions({{"noDrag", list}}).size(), 255u);
}

TEST(WindowRegionsMessage, AnythingButAListOfListsOfNumbersClearsTheRegions) {
    const json wellFormed = {1, 2, 3, 4};
    json lateString = json::array();
    for (int index = 0; index < 300; ++index) {
        lateString.push_back(wellFormed);
    }
    // The wrong entry sits beyond the 256 that are used, yet it still clears the result: types are
    // checked over the whole list.
    lateString[299] = {1, 2, "3", 4};
    // One value of the wrong type discards the valid rectangle beside it as well. Booleans and
    // null don't pass as numbers, and the key is case-sensitive.
    for (const json& body :
         {json::object(), json{{"noDrag", nullptr}}, json{{"noDrag", "1,2,3,4"}},
          json{{"noDrag", {wellFormed, {1, "2", 3, 4}}}},
          json{{"noDrag", {wellFormed, {1, true, 3, 4}}}},
          json{{"noDrag", {wellFormed, {1, nullptr, 3, 4}}}}, json{{"noDrag", {wellFormed, 7}}},
          json{{"nodrag", json::array({wellFormed})}}, lateString, json::array({wellFormed}),
          json(nullptr)}) {
        // The dump is cut to 80 characters because the 300-entry body would otherwise flood the
        // failure output.
        EXPECT_EQ(regions(body), std::vector<Rect>{}) << body.dump().substr(0, 80);
    }
}

}  // namespace
