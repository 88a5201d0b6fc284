/*
 * Runs the update check through the whole application: checkForUpdates() hands a script to the
 * fake web view, the test answers it, and the outcome is read from dialogs, log and window. The
 * fixture sets up both conditions for running the script, a ready service and a local page.
 * Individual tests then take one of them away and expect a "still starting" alert instead. How
 * answers are worded is covered in detail by the UpdateAnswer tests; here the concern is where and
 * how they are presented.
 */
#include <gtest/gtest.h>

#include "core/config/ServiceConfiguration.h"
#include "core/web/UpdateAnswer.h"
#include "support/AppHarness.h"

using namespace orvex;
using namespace orvex::testing;
using nlohmann::json;

namespace {

const std::string origin = "http://127.0.0.1:4790/";

class UpdateCheckTest : public ::testing::Test {
  protected:
    UpdateCheckTest() {
        // The window has to be attached before the pointers to its fakes are taken from the
        // interface builder.
        h.attachWindow();
        window = h.interfaceBuilder.window;
        webView = h.interfaceBuilder.webView;
        h.makeServiceReady();
        webView->currentURL = origin;
    }

    // Runs the check and answers the update script with `result`.
    void checkAndAnswer(Outcome<json> result) {
        h.app->checkForUpdates();
        // A failed ASSERT leaves only this helper, not the calling test. Exactly one call is
        // expected, so a test that checks twice has to clear asyncCalls in between.
        ASSERT_EQ(webView->asyncCalls.size(), 1u);
        EXPECT_EQ(webView->asyncCalls[0].body, UpdateAnswer::script);
        EXPECT_EQ(webView->asyncCalls[0].arguments, json::object());
        // The script call stays open until done is invoked, so no answer exists before this point.
        webView->asyncCalls[0].done(std::move(result));
    }

    AppHarness h;
    FakeMainWindow* window = nullptr;
    FakeWebView* webView = nullptr;
};

// The whole alert is compared, so its only button, its style and its attachment as a sheet are
// fixed along with the texts. A successful check writes no log line.
TEST_F(UpdateCheckTest, AnUpToDateAnswerShowsOneSheet) {
    checkAndAnswer(json(R"({"enabled":true,"currentVersion":"1.8.0","status":"idle"})"));
    ASSERT_EQ(h.dialogs.alerts.size(), 1u);
    EXPECT_EQ(h.dialogs.lastAlert(), (AlertRequest{"Orvex 1.8.0 is up to date",
                                                   "You have the latest version of Orvex.",
                                                   {"OK"},
                                                   AlertRequest::Style::informational,
                                                   AlertRequest::Presentation::sheet}));
    EXPECT_GE(window->showCalls, 1);
    EXPECT_TRUE(h.logLines().empty());
}

// With a sheet already attached to the window, the answer is shown application-modal instead of as
// a second sheet.
TEST_F(UpdateCheckTest, WhileASheetIsShownTheAnswerIsAnApplicationModalAlert) {
    window->attachedSheet = true;
    checkAndAnswer(json(R"({"enabled":true,"status":"failed"})"));
    EXPECT_EQ(h.dialogs.lastAlert().messageText, "Update failed");
    EXPECT_EQ(h.dialogs.lastAlert().presentation, AlertRequest::Presentation::applicationModal);
}

// The prefix is removed for the user only; the log keeps the message as the script raised it.
TEST_F(UpdateCheckTest, AFailedScriptIsLoggedAndShownWithoutItsErrorPrefix) {
    checkAndAnswer(std::unexpected(
        Error("WebKitJavascriptError", 699, "Error: The local Orvex service didn't answer.")));
    EXPECT_EQ(h.dialogs.lastAlert().messageText, "Couldn't check for updates");
    EXPECT_EQ(h.dialogs.lastAlert().informativeText, "The local Orvex service didn't answer.");
    EXPECT_EQ(h.logLines(),
              (std::vector<std::string>{
                  "Update check failed: Error: The local Orvex service didn't answer."}));
}

TEST_F(UpdateCheckTest, UpdatesOffNamesTheDownloadPageSetting) {
    checkAndAnswer(json(R"({"enabled":false,"currentVersion":"1.8.0"})"));
    EXPECT_EQ(h.dialogs.lastAlert().informativeText,
              "This build of Orvex 1.8.0 doesn't update itself. Get the released app at "
              "https://orvex.quorlan.com/download.");

    // The setting is changed between two checks of the same app, so it has to be read at every
    // check rather than once at launch.
    h.preferences.set(ServiceConfiguration::preferencesDomain, UpdateAnswer::downloadPageKey,
                      "https://mirror.example/orvex");
    // Without this the helper would find two recorded calls and stop before answering the second
    // one.
    webView->asyncCalls.clear();
    checkAndAnswer(json(R"({"enabled":false,"currentVersion":"1.8.0"})"));
    EXPECT_EQ(h.dialogs.lastAlert().informativeText,
              "This build of Orvex 1.8.0 doesn't update itself. Get the released app at "
              "https://mirror.example/orvex.");
}

// The window is shown twice over the course of the check and its answer, so the user still sees a
// reaction although no alert appears.
TEST_F(UpdateCheckTest, AnUpdateInProgressBringsTheWindowForwardWithoutAnAlert) {
    checkAndAnswer(json(R"({"enabled":true,"status":"downloading"})"));
    EXPECT_TRUE(h.dialogs.alerts.empty());
    EXPECT_EQ(window->showCalls, 2);
}

// Tries a foreign page and then no page at all. Each attempt gets its own alert and neither runs
// the script, which belongs to the local page.
TEST_F(UpdateCheckTest, WithoutALocalPageTheCheckWaitsForTheService) {
    webView->currentURL = "https://elsewhere.example/";
    h.app->checkForUpdates();
    webView->currentURL.reset();
    h.app->checkForUpdates();
    EXPECT_TRUE(webView->asyncCalls.empty());
    ASSERT_EQ(h.dialogs.alerts.size(), 2u);
    EXPECT_EQ(h.dialogs.lastAlert().messageText, "Orvex is still starting");
    EXPECT_EQ(h.dialogs.lastAlert().informativeText, "Try Check for Updates again in a moment.");
    h.loop.runUntilIdle();
    EXPECT_FALSE(h.app->supervisor().isStarting()) << "a ready service is not started again";
}

TEST_F(UpdateCheckTest, BeforeTheServiceIsReadyTheCheckStartsIt) {
    // The page URL stays local here, so the missing service alone must hold back the script and
    // trigger the start.
    h.loseService();
    h.app->checkForUpdates();
    EXPECT_TRUE(webView->asyncCalls.empty());
    EXPECT_EQ(h.dialogs.lastAlert().messageText, "Orvex is still starting");
    // The alert is there immediately, but the start is only checked once the loop has worked off
    // its queue.
    h.loop.runUntilIdle();
    EXPECT_TRUE(h.app->supervisor().isStarting());
}

}  // namespace
