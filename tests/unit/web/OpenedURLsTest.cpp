/*
 * Checks how a list of opened addresses is reduced to one decision: whether to show the window,
 * and which script to run in the page, if there is one. A row names the expected section, and
 * eventFor() turns it into the full script text for comparison.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/web/OpenedURLs.h"

using namespace orvex;

namespace {

// Inserts the section without escaping, which suits the rows because the sections they expect are
// lower-case letters and hyphens.
std::string eventFor(const std::string& section) {
    return "window.dispatchEvent(new CustomEvent('orvex:open-settings', { detail: '" + section +
           "' }))";
}

struct OpenCase {
    std::vector<std::string> urls;
    bool showWindow;
    std::optional<std::string> section;
};

class OpenedURLsDecision : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenedURLsDecision, BringsTheWindowForwardAndDispatchesOnlyAValidSection) {
    const OpenCase& c = GetParam();
    const OpenedURLs result = OpenedURLs::decide(c.urls);
    EXPECT_EQ(result.showWindow, c.showWindow);
    // A row without a section demands that there be no script at all; an empty script would fail.
    EXPECT_EQ(result.script, c.section ? std::optional(eventFor(*c.section)) : std::nullopt);
}

// The section is the first non-empty path segment, with query and fragment dropped, and "profile"
// when there is none. A capital, a digit, a quote or a 41st character costs the script but still
// shows the window. A wrong scheme or host does neither.
INSTANTIATE_TEST_SUITE_P(
    Lists, OpenedURLsDecision,
    ::testing::Values(
        OpenCase{{}, false, std::nullopt}, OpenCase{{"orvex://auth/complete"}, true, std::nullopt},
        // The sign-in completion wins even when a settings link comes first.
        OpenCase{{"orvex://settings/notifications", "orvex://auth/complete"}, true, std::nullopt},
        OpenCase{{"orvex://auth/complete/"}, false, std::nullopt},
        OpenCase{{"orvex://settings/notifications"}, true, "notifications"},
        OpenCase{{"orvex://settings"}, true, "profile"},
        OpenCase{{"orvex://settings/"}, true, "profile"},
        OpenCase{{"orvex://settings/billing/cards"}, true, "billing"},
        OpenCase{{"orvex://settings//billing"}, true, "billing"},
        OpenCase{{"orvex://settings/two-factor?x=1#y"}, true, "two-factor"},
        OpenCase{{"orvex://settings/Notifications"}, true, std::nullopt},
        OpenCase{{"orvex://settings/a1"}, true, std::nullopt},
        OpenCase{{"orvex://settings/x'%29%3Balert(1)%3B('"}, true, std::nullopt},
        OpenCase{{"orvex://settings/" + std::string(40, 'a')}, true, std::string(40, 'a')},
        OpenCase{{"orvex://settings/" + std::string(41, 'a')}, true, std::nullopt},
        OpenCase{{"orvex://Settings/profile"}, false, std::nullopt},
        OpenCase{{"ORVEX://settings/profile"}, false, std::nullopt},
        OpenCase{{"https://settings/profile"}, false, std::nullopt},
        // The first settings link in list order is the one that counts.
        OpenCase{{"https://example.com", "orvex://settings/privacy", "orvex://settings/profile"},
                 true,
                 "privacy"},
        OpenCase{{"orvex://settings/BAD", "orvex://settings/privacy"}, true, std::nullopt}));

}  // namespace
