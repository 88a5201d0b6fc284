/*
 * Drives the application through launch, closing, reopening and termination against fakes, and
 * checks what the window, web view, timer and trace show afterwards. launch() calls the two launch
 * callbacks without running the loop, so expectations right after it see just the immediate
 * effects. Running the loop lets the start sequence proceed, and advancing it fires the timer. Two
 * further tests check the bootstrap script and the observer identifier without a launch.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "core/platform/WindowDescription.h"
#include "core/runtime/EventLoop.h"
#include "core/window/WindowDragArea.h"
#include "support/AppHarness.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;
using ::testing::ElementsAre;

namespace {

// The health answer with which the start sequence reaches the ready state in these tests.
const std::string healthy = R"({"app":"emro-durable-app","ready":true})";

class LaunchTest : public ::testing::Test {
  protected:
    LaunchTest() {
        // Set before any launch so that the first health request already succeeds. Other requests,
        // the badge among them, are refused; a test that needs another outcome replaces the
        // responder before calling launch().
        h.session.respond = [](const HttpRequest& request) {
            return request.url.ends_with("/healthz") ? FakeHttpClient::ok(healthy)
                                                     : FakeHttpClient::refused();
        };
    }

    void launch() {
        h.app->applicationWillFinishLaunching();
        h.app->applicationDidFinishLaunching();
    }

    AppHarness h;
};

TEST_F(LaunchTest, LaunchShowsTheWindowRunsTheStartToALoadedPageAndSchedulesTheTimer) {
    launch();
    EXPECT_TRUE(h.interfaceBuilder.menuBar);
    // ASSERT stops the test here, since the lines below dereference the window.
    ASSERT_TRUE(h.interfaceBuilder.window);
    EXPECT_TRUE(h.interfaceBuilder.window->visible);
    EXPECT_FALSE(h.interfaceBuilder.window->signedInChrome);
    EXPECT_FALSE(h.interfaceBuilder.window->fullScreen);
    ASSERT_TRUE(h.app->chrome().dragArea());
    EXPECT_EQ(h.app->chrome().dragArea()->stripHeight(), 56);
    EXPECT_FALSE(h.app->supervisor().isStarting()) << "launch does not wait for the start sequence";
    ASSERT_TRUE(h.app->polls().timer());
    EXPECT_TRUE(h.app->polls().timer()->isValid());

    // Up to here the loop has not run, which is why the supervisor was not yet starting. Now the
    // start runs through, ending in exactly one load of the service's origin.
    h.loop.runUntilIdle();
    EXPECT_TRUE(h.app->supervisor().isReady());
    EXPECT_EQ(h.interfaceBuilder.webView->loads,
              (std::vector<FakeWebView::Load>{{h.configuration->origin(), 60s}}));

    // The timer polls the badge every two seconds.
    const auto badgeRequests = [&] {
        return std::ranges::count_if(h.session.requests, [](const HttpRequest& request) {
            return request.url.ends_with("/api/native/badge");
        });
    };
    // Counted from a baseline because the start itself may have asked for the badge. Refused
    // requests are counted too, so the polling shows without a working badge answer.
    const auto afterStart = badgeRequests();
    h.loop.advance(2s);
    EXPECT_EQ(badgeRequests(), afterStart + 1);
    h.loop.advance(2s);
    EXPECT_EQ(badgeRequests(), afterStart + 2);
}

TEST_F(LaunchTest, TheWindowIsBuiltAsDescribed) {
    launch();
    ASSERT_TRUE(h.interfaceBuilder.description);
    const auto& description = *h.interfaceBuilder.description;
    EXPECT_EQ(description.width, 1180);
    EXPECT_EQ(description.height, 800);
    EXPECT_EQ(description.minimumWidth, 500);
    EXPECT_EQ(description.minimumHeight, 500);
    EXPECT_EQ(description.title, "Orvex");
    EXPECT_EQ(description.frameAutosaveName, "OrvexMainWindow");
    EXPECT_THAT(description.plainChannels,
                ElementsAre("orvexSession", "orvexUpdate", "orvexWindowRegions"));
    EXPECT_EQ(description.replyChannel, "orvexNotifications");
    // Compared with the function's own result here; its exact text is pinned by the
    // BootstrapScript test.
    EXPECT_EQ(description.bootstrapScript, OrvexApplication::bootstrapScript("linux"));
    EXPECT_EQ(description.titlebarRowHeight, 56);
    EXPECT_EQ(description.spinnerAccessibilityLabel, "Loading Orvex");
}

TEST_F(LaunchTest, TheStoredFullScreenPreferenceRestoresFullScreen) {
    // Stored before launch() because the window is expected to be full screen as soon as launch()
    // returns, with no run of the loop.
    h.preferences.set("com.quorlan.orvex", "OrvexFullScreen", true);
    launch();
    EXPECT_TRUE(h.interfaceBuilder.window->fullScreen);
}

TEST(BootstrapScript, IsTheExactTextForThePlatform) {
    // The whole string is compared, so even a change of spacing or line breaks in the script fails
    // here.
    EXPECT_EQ(OrvexApplication::bootstrapScript("linux"),
              "document.documentElement.dataset.orvexNative = 'true';\n"
              "window.orvexNotifications = {\n"
              "  available: true,\n"
              "  platform: 'linux',\n"
              "  call: (action, extras) => "
              "window.webkit.messageHandlers.orvexNotifications.postMessage(Object.assign({ "
              "action: String(action) }, extras && typeof extras === 'object' ? extras : {}))\n"
              "};");
}

TEST(NotificationObserver, IsAFreshUpperCaseUUIDForEachInstance) {
    AppHarness first;
    AppHarness second;
    // The fixed 4 is the version digit of a random UUID, and 8, 9, A or B its variant digit.
    // regex_match needs the entire text to fit, so lower-case letters or surrounding braces fail.
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(first.app->polls().observer(), uuid))
        << first.app->polls().observer();
    EXPECT_NE(first.app->polls().observer(), second.app->polls().observer());
}

TEST_F(LaunchTest, ClosingHidesTheWindowAndReopeningShowsItWithoutARestartWhenReady) {
    launch();
    h.loop.runUntilIdle();
    ASSERT_TRUE(h.app->supervisor().isReady());
    auto& window = *h.interfaceBuilder.window;

    // False refuses the close: the window is hidden rather than destroyed, so the same object can
    // be shown again below.
    EXPECT_FALSE(h.app->windowShouldClose());
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(h.app->applicationShouldTerminateAfterLastWindowClosed());

    // Taken once the start is complete, so an unchanged count after reopening proves that nothing
    // was loaded again.
    const auto loads = h.interfaceBuilder.webView->loads.size();
    EXPECT_TRUE(h.app->applicationShouldHandleReopen(false));
    h.loop.runUntilIdle();
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(h.interfaceBuilder.webView->loads.size(), loads) << "the page stays as it was";
    // The single call comes from the launch; a second start would have shown the spinner again.
    EXPECT_EQ(h.interfaceBuilder.spinner->showCalls, 1);
}

TEST_F(LaunchTest, ReopeningWhileNotReadyStartsTheServiceAgain) {
    // Replaced before launch() so that the service never becomes healthy and the start fails with
    // an alert.
    h.session.respond = [](const HttpRequest&) { return FakeHttpClient::refused(); };
    launch();
    // Stops as soon as the alert appears; the minute is just an upper limit on the loop's time.
    h.loop.runUntil([&] { return !h.dialogs.alerts.empty(); }, 1min);
    ASSERT_FALSE(h.app->supervisor().isReady());
    // The failed start has already shown the spinner, so the new start is recognised by one call
    // more than this.
    const auto shows = h.interfaceBuilder.spinner->showCalls;

    EXPECT_TRUE(h.app->applicationShouldHandleReopen(true));
    h.loop.runUntilIdle();
    EXPECT_EQ(h.interfaceBuilder.spinner->showCalls, shows + 1);
    // With requests still refused, the new start is still under way when the loop goes idle.
    EXPECT_TRUE(h.app->supervisor().isStarting());
}

TEST_F(LaunchTest, TerminationStopsTheTimerClearsTheBadgeAndSavesTheFrame) {
    launch();
    h.loop.runUntilIdle();
    // Drops the events of the launch, so the exact list below holds nothing but what termination
    // did, in order: first the badge, then the frame.
    h.trace.clear();
    h.app->applicationWillTerminate();
    EXPECT_FALSE(h.app->polls().timer()->isValid());
    EXPECT_THAT(h.trace.events, ElementsAre("desktop.badge none", "window.saveFrame"));
    const auto requests = h.session.requests.size();
    // At one tick every two seconds, a timer still running would have polled five times in this
    // span.
    h.loop.advance(10s);
    EXPECT_EQ(h.session.requests.size(), requests) << "no tick after termination";
}

TEST_F(LaunchTest, TerminationBeforeLaunchHasNoFrameToSave) {
    h.app->applicationWillTerminate();
    // The trace is not cleared first, so this also shows that building the harness records no
    // events.
    EXPECT_THAT(h.trace.events, ElementsAre("desktop.badge none"));
}

}  // namespace
