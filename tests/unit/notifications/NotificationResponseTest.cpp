/*
 * Drives notification responses through the app in an AppHarness and reads the outcome from its
 * fake window, web view and desktop. A click is only queued when delivered, so each test runs the
 * loop before looking for effects. With the service ready, a local address is offered to the page
 * by script and loaded if the page declines. Without it, the address is held as the pending page
 * while the service starts.
 */
#include <gtest/gtest.h>

#include "core/config/ServiceConfiguration.h"
#include "support/AppHarness.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;
using nlohmann::json;

namespace {

const std::string origin = "http://127.0.0.1:4790/";
// dispatchEvent returns false when a listener cancels the event, so the negation makes the script
// return true exactly when the page took the navigation over.
constexpr const char* navigateScript =
    "return !window.dispatchEvent(new CustomEvent('orvex:navigate', { detail: path, cancelable: "
    "true }))";

class NotificationResponseTest : public ::testing::Test {
  protected:
    NotificationResponseTest() {
        h.attachWindow();
        // These pointers are borrowed from the harness's builder and are read only after
        // attachWindow().
        window = h.interfaceBuilder.window;
        webView = h.interfaceBuilder.webView;
    }

    // Delivers one response whose completion adds to the count, so a test can tell a completion
    // that is missing from one that runs twice.
    void click(std::map<std::string, std::string> userInfo, bool isDefault = true) {
        h.app->didReceiveNotificationResponse({isDefault, std::move(userInfo)},
                                              [this] { ++completions; });
    }

    AppHarness h;
    FakeMainWindow* window = nullptr;
    FakeWebView* webView = nullptr;
    int completions = 0;
};

TEST_F(NotificationResponseTest, AFrontmostNotificationIsABannerWithSoundWhenSoundIsOn) {
    EXPECT_EQ(h.app->willPresentNotification({}), NotificationPresentation::bannerAndSound);
    // The preference is changed between two calls on the same app, so the second answer must
    // follow the new value.
    h.preferences.set(ServiceConfiguration::preferencesDomain, "OrvexNotificationsPlaySound",
                      false);
    EXPECT_EQ(h.app->willPresentNotification({}), NotificationPresentation::banner);
}

TEST_F(NotificationResponseTest, ALocalPageIsOfferedToThePageAndCompletesAtOnce) {
    h.makeServiceReady();
    click({{"localPath", "/"}});
    EXPECT_EQ(completions, 0) << "handled on the loop, not in the callback";
    h.loop.runUntilIdle();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(window->showCalls, 1);
    ASSERT_EQ(webView->asyncCalls.size(), 1u);
    EXPECT_EQ(webView->asyncCalls[0].body, navigateScript);
    // The script receives the full address, origin included, and not the bare "/" from the
    // notification.
    EXPECT_EQ(webView->asyncCalls[0].arguments, (json{{"path", origin}}));

    webView->asyncCalls[0].done(json(true));
    EXPECT_TRUE(webView->loads.empty()) << "the page took the navigation";
    // The count was already 1 before the page answered, so the completion does not wait for that
    // answer and is not run again by it.
    EXPECT_EQ(completions, 1);
}

TEST_F(NotificationResponseTest, APageThatDoesNotTakeTheNavigationGetsItLoaded) {
    h.makeServiceReady();
    // Only the JSON boolean true counts as taken. The string "true", the number 1, null and a
    // script error each lead to a load.
    const std::vector<Outcome<json>> answers = {
        json(false), json(nullptr), json("true"), json(1),
        std::unexpected(Error("WebKitJavascriptError", 699, "TypeError: x"))};
    for (const auto& answer : answers) {
        click({{"localPath", "/?item=4"},
               {"webURL", "https://app.example/4"},
               {"webOrigin", "https://app.example"}});
        h.loop.runUntilIdle();
        webView->asyncCalls.back().done(answer);
    }
    EXPECT_EQ(webView->loads,
              std::vector<FakeWebView::Load>(answers.size(), {origin + "?item=4", 60s}));
    EXPECT_TRUE(h.desktop.openedURLs.empty()) << "a local page never goes to the browser";
    EXPECT_EQ(completions, static_cast<int>(answers.size()));
}

TEST_F(NotificationResponseTest, BeforeTheServiceIsReadyThePageWaitsForTheStart) {
    // A start already under way, waiting for the service to answer: this one returns at once.
    spawn(h.loop, h.app->supervisor().startService());
    click({{"localPath", "/?item=1"}});
    click({{"localPath", "/?item=2"}});
    h.loop.runUntilIdle();
    // There is one pending page, and the later click replaces the earlier: item=2 remains, though
    // both clicks showed the window and both completed.
    EXPECT_EQ(h.app->supervisor().pendingPage(), origin + "?item=2");
    EXPECT_EQ(window->showCalls, 2);
    EXPECT_TRUE(webView->asyncCalls.empty());
    EXPECT_EQ(completions, 2);
}

// No start is under way here, so the click itself begins one and its completion stays open until
// that sequence ends.
TEST_F(NotificationResponseTest, TheCompletionWaitsForTheStartItAskedFor) {
    click({{"localPath", "/?item=1"}});
    h.loop.runUntilIdle();
    EXPECT_TRUE(h.app->supervisor().isStarting());
    EXPECT_EQ(h.app->supervisor().pendingPage(), origin + "?item=1");
    EXPECT_EQ(completions, 0) << "the start sequence is still waiting for the service";
}

TEST_F(NotificationResponseTest, AWebAddressOnItsOriginOpensInTheBrowserAlone) {
    // The local path is refused, so the web address decides. The window must stay hidden, since
    // the browser shows the page.
    click({{"localPath", "/elsewhere"},
           {"webURL", "https://app.example/4"},
           {"webOrigin", "https://app.example"}});
    h.loop.runUntilIdle();
    EXPECT_EQ(h.desktop.openedURLs, (std::vector<std::string>{"https://app.example/4"}));
    EXPECT_EQ(window->showCalls, 0);
    EXPECT_EQ(completions, 1);
}

TEST_F(NotificationResponseTest, AnythingElseOnlyCompletes) {
    // In order: a web address off its origin, one with no origin to check against, a click that is
    // not the default action, and an empty userInfo. Each must still complete once.
    click({{"webURL", "https://evil.example/4"}, {"webOrigin", "https://app.example"}});
    click({{"webURL", "https://app.example/4"}});
    click({{"localPath", "/"}}, false);
    click({});
    h.loop.runUntilIdle();
    EXPECT_EQ(completions, 4);
    EXPECT_TRUE(h.desktop.openedURLs.empty());
    EXPECT_EQ(window->showCalls, 0);
    EXPECT_FALSE(h.app->supervisor().isStarting());
}

}  // namespace
