/*
 * Checks the pure functions behind the tray icon and its menu. phase() reduces the supervisor's
 * state, page readiness and the manager's answer to one phase; content() turns that phase, the
 * port and the badge count into icon, tooltip and menu entries; commandFor() maps the id of a
 * clicked entry back to a command. No loop or tray is needed, as the results depend on the
 * arguments alone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/tray/StatusMenu.h"

using namespace orvex;

namespace {

using Phase = StatusMenu::Phase;
using State = ServiceActivity::State;
using Status = StatusItemContent::Status;

// Returns an optional so that the rows can put a manager's answer and std::nullopt, for no answer,
// in the same column.
std::optional<ServiceActivity> activity(State state) {
    ServiceActivity read;
    read.state = state;
    return read;
}

TEST(StatusMenu, ThePhaseComesFromTheManagerUnlessTheApplicationIsStartingTheService) {
    // Supervising means that the application is going through its start sequence; ready means that
    // the service's page has loaded.
    struct Case {
        const char* name;
        bool supervising;
        bool ready;
        std::optional<ServiceActivity> activity;
        Phase expected;
    };
    // While supervising, the rows give starting even for a failed job. Otherwise the manager's
    // state wins over ready, and ready decides just when there is no answer: true gives running,
    // false gives stopped.
    const std::vector<Case> cases{
        {"running", false, true, activity(State::running), Phase::running},
        // The program runs; whether its page loaded is the window's business.
        {"running, page not loaded", false, false, activity(State::running), Phase::running},
        {"the manager starts it", false, false, activity(State::starting), Phase::starting},
        {"stopped", false, false, activity(State::stopped), Phase::stopped},
        {"failed", false, false, activity(State::failed), Phase::failed},
        // The start sequence is about to start a stopped or failed job.
        {"start sequence, job failed", true, false, activity(State::failed), Phase::starting},
        {"start sequence, job stopped", true, false, activity(State::stopped), Phase::starting},
        {"start sequence, nothing asked yet", true, false, std::nullopt, Phase::starting},
        // Without the manager's word: what the application saw itself.
        {"not asked, page loaded", false, true, std::nullopt, Phase::running},
        {"not asked, nothing loaded", false, false, std::nullopt, Phase::stopped},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StatusMenu::phase(row.supervising, row.ready, row.activity), row.expected);
    }
}

TEST(StatusMenu, TheIconAndToolTipTellEachPhase) {
    // The text is used twice, for the tooltip and for the menu's state line, so the two can't
    // drift apart.
    struct Case {
        Phase phase;
        const char* iconName;
        Status status;
        const char* text;
        bool canRestart;
    };
    // Failed is the one phase that asks for attention. Restart is offered for a stopped or failed
    // service too, but not while it is starting, when a start is already under way.
    const std::vector<Case> cases{
        {Phase::running, "com.quorlan.orvex", Status::active,
         "Background service running on port 4790", true},
        {Phase::starting, "com.quorlan.orvex", Status::active, "Background service starting…",
         false},
        {Phase::stopped, "process-stop", Status::active, "Background service stopped", true},
        {Phase::failed, "dialog-error", Status::needsAttention, "Background service failed", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        const auto content = StatusMenu::content(row.phase, 4790, std::nullopt);
        EXPECT_EQ(content.title, "Orvex");
        EXPECT_EQ(content.iconName, row.iconName);
        EXPECT_EQ(content.status, row.status);
        EXPECT_EQ(content.toolTipTitle, "Orvex");
        EXPECT_EQ(content.toolTipText, row.text);
        // ASSERT ends the test here on a wrong size, because the lines below index into the menu.
        ASSERT_EQ(content.menu.size(), 7u);
        // The state line says the same and cannot be clicked.
        EXPECT_EQ(content.menu[1].label, row.text);
        EXPECT_FALSE(content.menu[1].enabled);
        // Index 3 is the restart entry, counted with the separator before it.
        EXPECT_EQ(content.menu[3].enabled, row.canRestart);
    }
}

TEST(StatusMenu, TheMenuHasItsEntriesInOrderWithStableIds) {
    const auto content = StatusMenu::content(Phase::running, 4790, std::nullopt);
    std::vector<std::pair<int, std::string>> entries;
    for (const auto& entry : content.menu) {
        // A separator is written as "-", so that its place and id are compared along with the
        // clickable entries.
        entries.emplace_back(entry.id, entry.isSeparator() ? "-" : entry.label);
    }
    // The ids don't follow the positions: separators have 10 and 11, which leaves 1 to 5 to the
    // entries with text.
    const std::vector<std::pair<int, std::string>> expected{
        {1, "Open Orvex"},
        {2, "Background service running on port 4790"},
        {10, "-"},
        {3, "Restart the background service"},
        {11, "-"},
        {4, "Quit Orvex"},
        {5, "Quit and stop the background service"},
    };
    EXPECT_EQ(entries, expected);
    // Ids stay when the text changes, so a click on an older menu still means the same.
    const auto failed = StatusMenu::content(Phase::failed, 4790, std::nullopt);
    // The entries are compared by position, so a phase may change labels and enabled flags but not
    // the order.
    for (std::size_t index = 0; index < failed.menu.size(); ++index) {
        EXPECT_EQ(failed.menu[index].id, content.menu[index].id);
    }
}

TEST(StatusMenu, APositiveBadgeCountGoesIntoTheToolTipTitle) {
    // Zero, a negative count and no count at all leave the plain title; 3 gives "Orvex (3)". Large
    // counts are written in full, as 120 shows.
    const std::vector<std::pair<std::optional<long long>, std::string>> cases{
        {std::nullopt, "Orvex"},
        {0, "Orvex"},
        {-2, "Orvex"},
        {3, "Orvex (3)"},
        {120, "Orvex (120)"}};
    for (const auto& [count, title] : cases) {
        EXPECT_EQ(StatusMenu::content(Phase::running, 4790, count).toolTipTitle, title);
    }
    // Nothing else changes with the count: the menu is not rebuilt for it.
    EXPECT_EQ(StatusMenu::content(Phase::running, 4790, 3).menu,
              StatusMenu::content(Phase::running, 4790, std::nullopt).menu);
}

TEST(StatusMenu, EachClickableEntryHasItsCommand) {
    using Command = StatusMenu::Command;
    const std::vector<std::pair<int, std::optional<Command>>> cases{
        {1, Command::openWindow},
        {2, std::nullopt},
        {3, Command::restartService},
        {4, Command::quit},
        {5, Command::quitAndStopService},
        {10, std::nullopt},
        {0, std::nullopt},
        {99, std::nullopt},
    };
    for (const auto& [id, command] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(StatusMenu::commandFor(id), command);
    }
}

}  // namespace
