/*
 * Builds the standard menu bar and compares it with the full expected layout, menu by menu. Each
 * Menu is flattened into plain Row values by rows(), and expectRows() compares those with a
 * literal table, so an added, removed or reordered item fails the test. A second test looks at the
 * raw key and modifier values that the accelerator texts do not show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/StandardMenuBar.h"

using namespace orvex;

namespace {

// The target defaults to the first responder, though the tables below spell it out in every row.
struct Row {
    std::string title;
    std::string action;
    std::string accelerator;
    MenuItem::Target target = MenuItem::Target::firstResponder;
};

std::vector<Row> rows(const Menu& menu) {
    std::vector<Row> result;
    for (const auto& item : menu.items) {
        // A separator has its title replaced by "-", so it can be told apart in the tables; its
        // action and accelerator are still copied and are expected to be empty.
        result.push_back(
            {item.isSeparator() ? "-" : item.title, item.action, item.accelerator(), item.target});
    }
    return result;
}

constexpr auto delegate = MenuItem::Target::delegate;
constexpr auto responder = MenuItem::Target::firstResponder;

void expectRows(const Menu& menu, const std::vector<Row>& expected) {
    const auto actual = rows(menu);
    // A failed ASSERT leaves this helper and not the calling test: the loop below is skipped, so
    // it cannot index past the shorter list, and the next menus are still compared.
    ASSERT_EQ(actual.size(), expected.size()) << menu.title;
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(expected[index].title);
        EXPECT_EQ(actual[index].title, expected[index].title);
        EXPECT_EQ(actual[index].action, expected[index].action);
        EXPECT_EQ(actual[index].accelerator, expected[index].accelerator);
        EXPECT_EQ(actual[index].target, expected[index].target);
    }
}

TEST(MenuBar, HasTheFiveMenusWithTheirItemsShortcutsAndTargets) {
    const auto bar = standardMenuBar();
    // The indexes 0 to 4 used below depend on this size, so a wrong count has to end the test
    // here.
    ASSERT_EQ(bar.menus.size(), 5u);
    EXPECT_EQ(bar.menus[0].title, "");
    expectRows(bar.menus[0],
               {
                   {"About Orvex", "orderFrontStandardAboutPanel:", "", responder},
                   {"Check for Updates…", "checkForUpdates:", "", delegate},
                   {"-", "", "", responder},
                   {"Hide Orvex", "hide:", "<Control>h", responder},
                   {"Hide Others", "hideOtherApplications:", "<Control><Alt>h", responder},
                   {"Show All", "unhideAllApplications:", "", responder},
                   {"-", "", "", responder},
                   {"Restart the background service", "restartService:", "", delegate},
                   {"-", "", "", responder},
                   {"Quit Orvex", "terminate:", "<Control>q", responder},
                   {"Quit and stop the background service", "quitAndStopService:", "",
                    delegate},
               });
    EXPECT_EQ(bar.menus[1].title, "Edit");
    expectRows(bar.menus[1], {
                                 {"Undo", "undo:", "<Control>z", responder},
                                 {"Redo", "redo:", "<Control><Shift>z", responder},
                                 {"Cut", "cut:", "<Control>x", responder},
                                 {"Copy", "copy:", "<Control>c", responder},
                                 {"Paste", "paste:", "<Control>v", responder},
                                 {"Select All", "selectAll:", "<Control>a", responder},
                             });
    EXPECT_EQ(bar.menus[2].title, "View");
    expectRows(bar.menus[2], {{"Reload", "reloadWindow:", "<Control>r", delegate}});
    EXPECT_EQ(bar.menus[3].title, "Window");
    expectRows(bar.menus[3], {
                                 {"Minimize", "performMiniaturize:", "<Control>m", responder},
                                 {"Zoom", "performZoom:", "", responder},
                                 {"Close", "performClose:", "<Control>w", responder},
                             });
    EXPECT_EQ(bar.menus[4].title, "Help");
    expectRows(bar.menus[4], {{"Copy Diagnostics", "copyDiagnostics:", "", responder}});
    EXPECT_TRUE(bar.menus[3].isWindowsMenu);
    // Together with the line above, this makes the Window menu the single one with the flag.
    EXPECT_FALSE(bar.menus[0].isWindowsMenu || bar.menus[1].isWindowsMenu ||
                 bar.menus[2].isWindowsMenu || bar.menus[4].isWindowsMenu);
}

TEST(MenuBar, KeepsThePlatformsModifierMasks) {
    const auto bar = standardMenuBar();
    // Separators count in the index: About is 0, Check for Updates 1, the separator 2, Hide Orvex
    // 3 and Hide Others 4.
    EXPECT_EQ(bar.menus[0].items[4].modifiers, 0x180000u);
    // Redo holds an upper-case key, while its accelerator in the table above is written with
    // <Shift> and a lower-case z. Changing the case of the key therefore has to be checked against
    // both tests.
    EXPECT_EQ(bar.menus[1].items[1].key, "Z");
    EXPECT_EQ(bar.menus[1].items[1].modifiers, 0x100000u);
}

}  // namespace
