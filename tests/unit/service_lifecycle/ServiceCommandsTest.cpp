/*
 * Runs the service commands of the application and of its status menu against the harness's fakes
 * and checks what reaches launchctl, the login item, the dialogs, the tray and the desktop. The
 * fixture brings the service to ready and then scripts launchctl, so a successful bootout also
 * turns the fake job's state to stopped. A test issues a command, runs the loop until idle and
 * reads the fakes' counters. Tests that look at a restart halfway hold the off-loop work back
 * first and land it afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "core/tray/StatusMenu.h"
#include "support/AppHarness.h"

using namespace orvex;
using namespace orvex::testing;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Compared with whole command lines, so a bootout of any other target is not counted.
const std::string bootout = "bootout " + ServiceJobs::bundledTarget(::getuid());

// The service registered, running and its page shown; a stop through launchctl leaves the job
// stopped, as the user manager does.
class ServiceCommandsTest : public ::testing::Test {
  protected:
    ServiceCommandsTest() : h(AppHarness::Options{.tray = true}) {
        h.attachWindow();
        h.service.currentStatus = LoginItemStatus::enabled;
        h.loadBundledJob();
        h.makeServiceReady();
        h.session.respond = FakeHttpClient::healthyOnly;
        // Reads bootoutStatus at each call, so a test can set it after the fixture is built. The
        // failing case returns first and leaves the activity state untouched; nullopt means the
        // script has no answer of its own for that command.
        h.launchd.script =
            [this](const std::vector<std::string>& arguments) -> std::optional<ProcessResult> {
            if (arguments.at(0) == "bootout" && bootoutStatus != 0) {
                return ProcessResult{bootoutStatus, "Boot-out failed: 5: Input/output error\n"};
            }
            if (arguments.at(0) == "bootout") {
                h.service.currentActivity.state = ServiceActivity::State::stopped;
            }
            return std::nullopt;
        };
        // Drops what the setup recorded, so bootouts() starts from 0 in each test.
        h.launchd.commands.clear();
    }

    int bootouts() const {
        const auto lines = h.launchd.commandLines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), bootout));
    }

    AppHarness h;
    // Exit status for bootout; anything but 0 makes it fail.
    int bootoutStatus = 0;
};

TEST_F(ServiceCommandsTest, RestartStopsTheJobStartsItAgainAndLoadsThePageAnew) {
    // With off-loop work held, the loop goes idle in the middle of the restart, which makes the
    // state in between observable.
    h.loop.holdOffLoopWork = true;
    h.app->restartService();
    h.loop.runUntilIdle();
    // While the job stops the application counts as bringing the service up again.
    EXPECT_TRUE(h.app->supervisor().isStarting());
    EXPECT_FALSE(h.app->supervisor().isReady());
    EXPECT_EQ(h.loop.heldOffLoopCount(), 1u);
    h.loop.holdOffLoopWork = false;
    // Landed work can lead to more, so this repeats until nothing is left to land.
    while (h.loop.landOffLoopWork()) {
        h.loop.runUntilIdle();
    }
    h.loop.runUntilIdle();

    EXPECT_EQ(bootouts(), 1);
    EXPECT_EQ(h.service.startCalls, 1);
    ASSERT_EQ(h.interfaceBuilder.webView->loads.size(), 1u);
    EXPECT_FALSE(h.app->supervisor().isStarting());
    EXPECT_THAT(h.dialogs.alerts, IsEmpty());
    EXPECT_THAT(h.logLines(), Contains("Restarting the background service."));
}

TEST_F(ServiceCommandsTest, TheIconShowsTheRestartUntilTheServiceRunsAgain) {
    h.loop.holdOffLoopWork = true;
    h.app->restartService();
    h.loop.runUntilIdle();
    ASSERT_FALSE(h.statusItem.shown.empty());
    EXPECT_EQ(h.statusItem.shown.back().toolTipText, "Background service starting…");
    // The entry is picked by position: an entry added above it shifts the index.
    EXPECT_FALSE(h.statusItem.shown.back().menu[3].enabled) << "no second restart meanwhile";
    h.loop.holdOffLoopWork = false;
    while (h.loop.landOffLoopWork()) {
        h.loop.runUntilIdle();
    }
    h.loop.runUntilIdle();
    EXPECT_EQ(h.statusItem.shown.back().toolTipText, "Background service running on port 4790");
}

TEST_F(ServiceCommandsTest, RestartDuringAStartDoesNothingMore) {
    h.loop.holdOffLoopWork = true;
    h.app->restartService();
    h.loop.runUntilIdle();
    h.app->restartService();
    h.loop.runUntilIdle();
    // The hold is still on here, so work queued by one round is landed by a later one.
    while (h.loop.landOffLoopWork()) {
        h.loop.runUntilIdle();
    }
    EXPECT_EQ(bootouts(), 1);
    EXPECT_EQ(h.service.startCalls, 1);
}

TEST_F(ServiceCommandsTest, AJobThatCannotBeStoppedIsReportedAndNotStartedAgain) {
    bootoutStatus = 5;
    h.app->restartService();
    h.loop.runUntilIdle();

    EXPECT_EQ(h.service.startCalls, 0);
    EXPECT_FALSE(h.app->supervisor().isStarting());
    // ASSERT rather than EXPECT, because the next check indexes the first alert.
    ASSERT_EQ(h.dialogs.alerts.size(), 1u);
    EXPECT_THAT(h.dialogs.alerts[0].request.informativeText,
                ::testing::HasSubstr("The background service could not be stopped"));
}

TEST_F(ServiceCommandsTest, QuitAndStopStopsTheJobThenQuitsLeavingItRegistered) {
    h.app->quitAndStopService();
    h.loop.runUntilIdle();

    EXPECT_EQ(bootouts(), 1);
    EXPECT_EQ(h.desktop.terminateCalls, 1);
    // Registered still: the next launch starts it again.
    EXPECT_EQ(h.service.unregisterCalls, 0);
    EXPECT_EQ(h.service.startCalls, 0);
}

TEST_F(ServiceCommandsTest, QuitAndStopWithNoJobLoadedQuitsAllTheSame) {
    // Only the quit is checked, not whether a bootout was tried.
    h.launchd.loaded.clear();
    h.app->quitAndStopService();
    h.loop.runUntilIdle();
    EXPECT_EQ(h.desktop.terminateCalls, 1);
}

TEST_F(ServiceCommandsTest, QuitAndStopKeepsOrvexRunningWhenTheJobCannotBeStopped) {
    bootoutStatus = 5;
    h.app->quitAndStopService();
    h.loop.runUntilIdle();

    EXPECT_EQ(h.desktop.terminateCalls, 0);
    ASSERT_EQ(h.dialogs.alerts.size(), 1u);
    // This failure is the alert's message itself, while a failed restart carries similar words in
    // the informative text.
    EXPECT_EQ(h.dialogs.alerts[0].request.messageText,
              "The background service could not be stopped");
}

// All clicks share one harness, so the counters add up: bootouts go 0, 1, 1, 2 and terminations 0,
// 0, 1, 2. The fake only counts a termination, which lets the test go on after a quit.
TEST_F(ServiceCommandsTest, EachStatusMenuEntryDoesWhatItSays) {
    const int shownBefore = h.interfaceBuilder.window->showCalls;
    h.app->statusMenuItemClicked(StatusMenu::open);
    EXPECT_EQ(h.interfaceBuilder.window->showCalls, shownBefore + 1);

    h.app->statusMenuItemClicked(StatusMenu::serviceState);
    h.loop.runUntilIdle();
    EXPECT_EQ(bootouts(), 0);
    EXPECT_EQ(h.desktop.terminateCalls, 0);

    h.app->statusMenuItemClicked(StatusMenu::restart);
    h.loop.runUntilIdle();
    EXPECT_EQ(bootouts(), 1);
    EXPECT_EQ(h.service.startCalls, 1);

    h.app->statusMenuItemClicked(StatusMenu::quitOrvex);
    // Checked without running the loop, so a plain quit has to terminate within the click itself.
    EXPECT_EQ(h.desktop.terminateCalls, 1);
    EXPECT_EQ(bootouts(), 1);

    h.app->statusMenuItemClicked(StatusMenu::quitAndStop);
    h.loop.runUntilIdle();
    EXPECT_EQ(bootouts(), 2);
    EXPECT_EQ(h.desktop.terminateCalls, 2);
}

}  // namespace
