/*
 * Checks how windowButtonOrder turns a desktop's button layout string into an order of exactly
 * three buttons, with fallbacks for whatever the string leaves out.
 */
#include <gtest/gtest.h>

#include "platform/linux/gtk/WindowButtonOrder.h"

using namespace orvex;

namespace {

using Order = std::array<WindowButton, 3>;
constexpr auto close = WindowButton::close;
constexpr auto minimize = WindowButton::minimize;
constexpr auto maximize = WindowButton::maximize;

TEST(WindowButtonOrderTest, FollowsTheLayoutWhereItNamesTheButtons) {
    // Named buttons come first, left to right across the colon, and missing ones follow in the
    // order close, minimize, maximize. So "maximize:close" gives maximize, close and then
    // minimize. Repeats count once, and unknown names such as "closer" are skipped.
    const struct {
        const char* layout;
        Order order;
    } rows[] = {
        {"", {close, minimize, maximize}},
        {"appmenu:close", {close, minimize, maximize}},
        {"close,minimize,maximize:", {close, minimize, maximize}},
        {"icon:minimize,maximize,close", {minimize, maximize, close}},
        {"maximize:close", {maximize, close, minimize}},
        {"menu:minimize", {minimize, close, maximize}},
        {"close:close,minimize", {close, minimize, maximize}},
        {"closer,mini:maximize", {maximize, close, minimize}},
        {":", {close, minimize, maximize}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(windowButtonOrder(row.layout), row.order) << '"' << row.layout << '"';
    }
}

}  // namespace
