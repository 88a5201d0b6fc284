/*
 * Covers the dialog shown when the service fails to start and what follows from each answer to it.
 * The fixture puts a badge and a spinner in place, the test reports an error through the
 * supervisor, then answers the alert by button index and runs the loop. What matters is that the
 * progress signs go before the alert appears, and that only Retry leads to a new run, at most one
 * at a time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/AppHarness.h"
#include "support/RunningTask.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;
using ::testing::ElementsAre;

namespace {

const std::string notReady = "The background service did not become ready.";

class ServiceErrorTest : public ::testing::Test {
  protected:
    // The badge and spinner are set so that their removal can be seen. Clearing the trace comes
    // last, so it holds only the events the error causes.
    ServiceErrorTest() {
        h.attachWindow();
        h.desktop.setBadgeCount(3);
        h.app->chrome().spinner()->show();
        h.trace.clear();
    }

    AppHarness h;
};

TEST_F(ServiceErrorTest, ShowsTheMessageAndTheLauncherLogAsASheetWithRetryAndQuit) {
    h.app->supervisor().errors().showServiceError(notReady);

    ASSERT_EQ(h.dialogs.alerts.size(), 1u);
    EXPECT_EQ(h.dialogs.lastAlert(),
              (AlertRequest{
                  .messageText = "Orvex could not start",
                  .informativeText =
                      notReady + "\n\nSee " + h.configuration->launcherLog().string() + ".",
                  .buttons = {"Retry", "Quit"},
                  .style = AlertRequest::Style::warning,
                  .presentation = AlertRequest::Presentation::sheet,
              }));
    EXPECT_THAT(h.logLines(), ElementsAre(notReady)) << "logged once, bare";
    EXPECT_EQ(h.desktop.badge(), std::nullopt);
    EXPECT_FALSE(h.interfaceBuilder.spinner->visible);
    // The order is part of the check: badge and spinner are cleared before the alert is put up.
    EXPECT_THAT(h.trace.events, ElementsAre("desktop.badge none", "spinner.hide",
                                            "dialogs.alert Orvex could not start"));
}

TEST_F(ServiceErrorTest, RetryStartsExactlyOneNewRun) {
    h.session.respond = {};  // the new run waits for its health answer
    h.service.currentStatus = LoginItemStatus::enabled;
    h.loadBundledJob();
    h.app->supervisor().errors().showServiceError(notReady);
    // Answers are indexes into the buttons {"Retry", "Quit"}: 0 retries, 1 quits, and -1 stands
    // for dismissing the dialog.
    h.dialogs.answer(0);
    EXPECT_FALSE(h.app->supervisor().isStarting())
        << "the run starts on the loop, not inside the answer";
    h.loop.runUntilIdle();
    EXPECT_TRUE(h.app->supervisor().isStarting());
    // One showing comes from the fixture's constructor, the second from the new run.
    EXPECT_EQ(h.interfaceBuilder.spinner->showCalls, 2);
    EXPECT_EQ(h.desktop.terminateCalls, 0);
}

// The other run begins while the alert is still open and remains waiting for its health answer.
// The command count taken before the late Retry must not grow, and the spinner's second showing
// belongs to that other run.
TEST_F(ServiceErrorTest, RetryWhileAnotherRunHasBegunDoesNothingMore) {
    h.session.respond = {};
    h.app->supervisor().errors().showServiceError(notReady);
    const auto other = startTask(h.loop, h.app->supervisor().startService());
    h.loop.runUntilIdle();
    const auto commands = h.launchd.commands.size();

    h.dialogs.answer(0);
    h.loop.runUntilIdle();
    EXPECT_EQ(h.launchd.commands.size(), commands);
    EXPECT_EQ(h.interfaceBuilder.spinner->showCalls, 2);
}

TEST_F(ServiceErrorTest, QuitQuitsButDismissingTheDialogLeavesOrvexRunningWithItsWindow) {
    // Hidden first, so the window being visible after the dismissal shows that it was brought
    // back.
    h.app->chrome().window()->hide();
    h.app->supervisor().errors().showServiceError(notReady);
    h.dialogs.answer(-1);
    h.loop.runUntilIdle();
    EXPECT_EQ(h.desktop.terminateCalls, 0);
    EXPECT_TRUE(h.interfaceBuilder.window->visible);
    EXPECT_FALSE(h.app->supervisor().isStarting()) << "no new run without Retry";

    h.app->supervisor().errors().showServiceError(notReady);
    h.dialogs.answer(1);
    h.loop.runUntilIdle();
    EXPECT_EQ(h.desktop.terminateCalls, 1);
}

}  // namespace
