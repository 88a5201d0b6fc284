#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/AppHarness.h"
#include "support/RunningTask.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

const std::string legacy = ServiceJobs::legacyTarget(::getuid());
const std::string healthy = R"({"app":"emro-durable-app","ready":true})";

// The start sequence while a call of the service manager is under way: the loop holds each
// call where it would run, off the loop, until the test lets it land.
class ServiceManagerWaitTest : public ::testing::Test {
  protected:
    explicit ServiceManagerWaitTest(AppHarness::Options options = {}) : h(options) {
        h.attachWindow();
        h.session.respond = [](const HttpRequest& request) {
            return request.url.ends_with("/healthz") ? FakeHttpClient::ok(healthy)
                                                     : FakeHttpClient::refused();
        };
        h.loop.holdOffLoopWork = true;
    }

    // Lets held calls land, one at a time, until `done` holds or none is held.
    void landUntil(const std::function<bool()>& done) {
        h.loop.runUntilIdle();
        while (!done() && h.loop.landOffLoopWork()) {
            h.loop.runUntilIdle();
        }
    }

    // Lets every call land and the run end.
    void finishRun() {
        landUntil([] { return false; });
        EXPECT_TRUE(h.loop.runUntil(
            [&] {
                h.loop.landOffLoopWork();
                return !h.app->supervisor().isStarting();
            },
            1h));
    }

    std::string lastCommand() const {
        return h.launchd.commandLines().empty() ? "" : h.launchd.commandLines().back();
    }

    AppHarness h;
};

class TakeoverWaitTest : public ServiceManagerWaitTest {
  protected:
    TakeoverWaitTest() : ServiceManagerWaitTest({.replacesLegacyService = true}) {
        h.writeLegacyPlist();
        h.loadLegacyJob();
    }
};

TEST_F(ServiceManagerWaitTest, TheRunWaitsForEachCallWhileTheLoopGoesOn) {
    h.service.currentStatus = LoginItemStatus::enabled;
    h.loadBundledJob();
    const auto running = startTask(h.loop, h.app->supervisor().startService());
    h.loop.runUntilIdle();
    EXPECT_EQ(h.loop.heldOffLoopCount(), 1u);
    EXPECT_THAT(h.launchd.commands, IsEmpty()) << "the first print has not run yet";

    // Seconds pass while the call is under way; the loop's own work runs on time.
    int ticks = 0;
    RepeatingTimer timer(h.loop, 10ms, [&] { ++ticks; });
    h.loop.advance(2s);
    EXPECT_EQ(ticks, 200);
    EXPECT_TRUE(h.app->supervisor().isStarting());
    EXPECT_FALSE(running->finished);

    finishRun();
    EXPECT_TRUE(running->finished);
    EXPECT_TRUE(h.app->supervisor().isReady());
    EXPECT_THAT(h.logLines(),
                ElementsAre("Found the background service loaded from this copy of Orvex.",
                            "SMAppService status=1",
                            "The background service answered its health check after 0.0 s."));
}

TEST_F(TakeoverWaitTest, QuittingDuringTheBootoutEndsTheCallAndNothingResumes) {
    const auto running = startTask(h.loop, h.app->supervisor().startService());
    // The legacy job is printed twice (is it there, is it ours), then booted out.
    landUntil([&] { return std::ranges::count(h.launchd.commandLines(), "print " + legacy) == 2; });
    ASSERT_EQ(h.loop.heldOffLoopCount(), 1u) << "the bootout, under way";
    const auto logged = h.logLines();

    // What quitting does: the application goes, and the tasks it started with it.
    h.app.reset();
    EXPECT_EQ(h.loop.endedOffLoopCount(), 1u);
    EXPECT_EQ(h.loop.heldOffLoopCount(), 0u);
    h.loop.advance(1h);
    EXPECT_FALSE(running->finished);
    EXPECT_THAT(h.launchd.commandLines(), Not(Contains("bootout " + legacy)));
    EXPECT_EQ(h.logLines(), logged) << "no failure, no rollback";
    EXPECT_THAT(h.dialogs.alerts, IsEmpty());
}

TEST_F(TakeoverWaitTest, LaunchesAndClicksDuringTheWaitAreHandledAndTheRunGoesOn) {
    const auto running = startTask(h.loop, h.app->supervisor().startService());
    landUntil([&] { return lastCommand() == "print " + legacy; });
    ASSERT_EQ(h.loop.heldOffLoopCount(), 1u);
    const int shown = h.interfaceBuilder.window->showCalls;

    // A second launch, plain and with an address, and a click on a notification, all while
    // the service manager is asked: the window comes forward each time, no second run begins.
    h.app->applicationShouldHandleReopen(true);
    h.app->openURLs({"orvex://settings/notifications"});
    h.app->didReceiveNotificationResponse({true, {{"localPath", "/?item=42"}}}, [] {});
    h.loop.runUntilIdle();
    EXPECT_GE(h.interfaceBuilder.window->showCalls, shown + 2);
    EXPECT_EQ(h.interfaceBuilder.webView->evaluated.size(), 1u);
    EXPECT_EQ(h.interfaceBuilder.spinner->showCalls, 1);
    EXPECT_EQ(h.loop.heldOffLoopCount(), 1u) << "nothing else asks the service manager";

    finishRun();
    EXPECT_TRUE(running->finished);
    EXPECT_TRUE(h.app->supervisor().isReady());
    EXPECT_EQ(h.interfaceBuilder.webView->loads,
              (std::vector<FakeWebView::Load>{{h.configuration->origin() + "?item=42", 60s}}))
        << "the page the click asked for, once the run has ended";
    EXPECT_EQ(h.interfaceBuilder.spinner->showCalls, 1);
}

}  // namespace
