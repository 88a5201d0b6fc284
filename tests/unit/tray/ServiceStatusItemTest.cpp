/*
 * Drives the tray item on a fake loop, service and tray, so that time moves just when a test
 * advances it. At each interval the item may ask the service manager for the job's activity,
 * combines it with what the supervisor and polls know, and shows new content if it differs. The
 * tests count both the questions asked and the contents shown, since saving either is part of the
 * behaviour.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/tray/ServiceStatusItem.h"
#include "support/AppHarness.h"
#include "support/FakeStatusItem.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;

namespace {

class ServiceStatusItemTest : public ::testing::Test {
  protected:
    ServiceStatusItemTest()
        : item(ServiceStatusItem::Ports{.loop = h.loop, .service = h.service, .item = &tray}, 4790,
               h.app->supervisor(), h.app->polls()) {}

    // The order matters: the item is built from references into the harness and a pointer to the
    // tray, so it comes last, being constructed after them and destroyed before them.
    AppHarness h;
    FakeStatusItem tray;
    ServiceStatusItem item;
};

// Without a tray nobody sees the answer, so 30 seconds pass without a single question.
TEST_F(ServiceStatusItemTest, WithoutATrayTheManagerIsNeverAsked) {
    tray.shownByTray = false;
    item.start();
    h.loop.advance(30s);
    EXPECT_EQ(h.service.activityReads, 0);
    // Shown once, for a tray that may come.
    ASSERT_EQ(tray.shown.size(), 1u);
    EXPECT_EQ(tray.shown[0].toolTipText, "Background service stopped");
}

TEST_F(ServiceStatusItemTest, ATrayThatComesAfterTheStartIsShownTheServiceRunning) {
    tray.shownByTray = false;
    item.start();
    EXPECT_EQ(tray.shown.back().toolTipText, "Background service stopped");
    h.attachWindow();
    h.service.currentStatus = LoginItemStatus::enabled;
    h.loadBundledJob();
    h.makeServiceReady();
    // The start sequence asks the manager itself; the icon without a tray does not.
    h.service.activityReads = 0;
    // The tray flag is still false here, so "running" has to come from the application having
    // found its service ready.
    h.loop.advance(ServiceStatusItem::interval);
    EXPECT_EQ(tray.shown.back().toolTipText, "Background service running on port 4790");
    EXPECT_EQ(tray.shown.back().iconName, "com.quorlan.orvex");
    EXPECT_EQ(h.service.activityReads, 0);
}

TEST_F(ServiceStatusItemTest, ATrayThatComesBackIsNotShownTheLastTraysAnswer) {
    item.start();
    h.service.currentActivity.state = ServiceActivity::State::failed;
    h.loop.advance(ServiceStatusItem::interval);
    EXPECT_EQ(tray.shown.back().iconName, "dialog-error");

    // The tray goes; the job is stopped meanwhile, which no one asks about.
    tray.shownByTray = false;
    h.service.currentActivity.state = ServiceActivity::State::stopped;
    h.loop.advance(ServiceStatusItem::interval);
    EXPECT_EQ(tray.shown.back().toolTipText, "Background service stopped");
    // The one read is from the first interval, with the tray present. The icon falls back to the
    // application's own knowledge instead of keeping the old failure.
    EXPECT_EQ(h.service.activityReads, 1);
}

TEST_F(ServiceStatusItemTest, TheIconFollowsTheJobAndChangesOnlyWhenItDoes) {
    item.start();
    h.loop.advance(ServiceStatusItem::interval);
    // One content from the start and one from the first answer.
    ASSERT_EQ(tray.shown.size(), 2u);
    EXPECT_EQ(tray.shown.back().toolTipText, "Background service running on port 4790");
    EXPECT_EQ(h.service.activityReads, 1);

    // The same answer again: nothing new for the tray to redraw.
    h.loop.advance(ServiceStatusItem::interval * 3);
    EXPECT_EQ(tray.shown.size(), 2u);
    // Three more intervals bring the reads from 1 to 4, though nothing is redrawn.
    EXPECT_EQ(h.service.activityReads, 4);

    h.service.currentActivity.state = ServiceActivity::State::failed;
    h.loop.advance(ServiceStatusItem::interval);
    ASSERT_EQ(tray.shown.size(), 3u);
    EXPECT_EQ(tray.shown.back().iconName, "dialog-error");
    EXPECT_EQ(tray.shown.back().status, StatusItemContent::Status::needsAttention);

    item.stop();
    h.loop.advance(30s);
    // The failure took the fifth read; after stop() another 30 seconds add none.
    EXPECT_EQ(h.service.activityReads, 5);
}

TEST_F(ServiceStatusItemTest, AManagerThatCannotBeAskedLeavesWhatTheApplicationKnows) {
    h.service.activityError = Error("org.freedesktop.systemd1", 1, "no answer");
    item.start();
    h.loop.advance(ServiceStatusItem::interval);
    EXPECT_EQ(tray.shown.back().toolTipText, "Background service stopped");
    h.service.available = false;
    // With the error cleared, a question would succeed, so the unchanged count of 1 below shows
    // that an unavailable service isn't asked at all.
    h.service.activityError.reset();
    h.loop.advance(ServiceStatusItem::interval);
    EXPECT_EQ(h.service.activityReads, 1);
}

TEST_F(ServiceStatusItemTest, OneQuestionAtATime) {
    // Keeps the first question unanswered while further intervals pass.
    h.loop.holdOffLoopWork = true;
    item.start();
    h.loop.advance(ServiceStatusItem::interval * 3);
    // Three intervals have gone by, but the pending question blocks the next ones instead of
    // letting them pile up.
    EXPECT_EQ(h.loop.heldOffLoopCount(), 1u);
    ASSERT_TRUE(h.loop.landOffLoopWork());
    h.loop.runUntilIdle();
    EXPECT_EQ(tray.shown.back().toolTipText, "Background service running on port 4790");
}

TEST_F(ServiceStatusItemTest, TheBadgesCountShowsInTheToolTip) {
    // Answers the badge request alone; any other request is refused, so nothing else can supply
    // the count.
    h.session.respond = [](const HttpRequest& request) {
        return request.url.ends_with("/api/native/badge") ? FakeHttpClient::ok(R"({"count":3})")
                                                          : FakeHttpClient::refused();
    };
    h.service.currentStatus = LoginItemStatus::enabled;
    h.loadBundledJob();
    item.start();
    // The item doesn't fetch the count itself: the polls do, and the next interval picks it up.
    spawn(h.loop, h.app->polls().refreshBadge());
    h.loop.advance(ServiceStatusItem::interval);
    EXPECT_EQ(tray.shown.back().toolTipTitle, "Orvex (3)");
}

}  // namespace
