#include <gtest/gtest.h>

#include "support/AppHarness.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;

namespace {

class NavigationMembersTest : public ::testing::Test {
  protected:
    NavigationMembersTest() {
        h.attachWindow();
        webView = h.interfaceBuilder.webView;
        window = h.interfaceBuilder.window;
    }

    const std::string origin = "http://127.0.0.1:4790/";
    AppHarness h;
    FakeWebView* webView = nullptr;
    FakeMainWindow* window = nullptr;
};

TEST_F(NavigationMembersTest, TheURLPredicatesUseTheServiceOrigin) {
    EXPECT_TRUE(h.app->isLocal(origin + "inbox"));
    EXPECT_FALSE(h.app->isLocal("http://localhost:4790/"));
    EXPECT_EQ(h.app->localDestination("/?a=1"), origin + "?a=1");
    EXPECT_EQ(h.app->localDestination("/inbox"), std::nullopt);
    EXPECT_EQ(h.app->validWebDestination("https://a.example/x", "https://a.example"),
              "https://a.example/x");
}

TEST_F(NavigationMembersTest, ANavigationActionStaysInsideOrGoesToTheDesktop) {
    EXPECT_EQ(h.app->decidePolicyForNavigationAction({origin + "x", true, false}),
              PolicyDecision::allow);
    EXPECT_EQ(h.app->decidePolicyForNavigationAction({origin + "blank", false, false}),
              PolicyDecision::cancel);
    EXPECT_EQ(webView->loads, (std::vector<FakeWebView::Load>{{origin + "blank", 60s}}));

    EXPECT_EQ(h.app->decidePolicyForNavigationAction({"https://elsewhere.example/", true, true}),
              PolicyDecision::cancel);
    EXPECT_EQ(h.app->decidePolicyForNavigationAction({"https://embedded.example/", true, false}),
              PolicyDecision::cancel);
    EXPECT_EQ(h.app->decidePolicyForNavigationAction({"", true, true}), PolicyDecision::cancel);
    EXPECT_EQ(h.desktop.openedURLs, (std::vector<std::string>{"https://elsewhere.example/"}));
    EXPECT_EQ(webView->loads.size(), 1u);
}

TEST_F(NavigationMembersTest, AnOffOriginResponseIsOpenedElsewhereOnlyForTheMainFrame) {
    EXPECT_EQ(h.app->decidePolicyForNavigationResponse({origin, true}), PolicyDecision::allow);
    EXPECT_EQ(h.app->decidePolicyForNavigationResponse({"https://redirected.example/", false}),
              PolicyDecision::cancel);
    EXPECT_TRUE(h.desktop.openedURLs.empty());
    EXPECT_EQ(h.app->decidePolicyForNavigationResponse({"https://redirected.example/", true}),
              PolicyDecision::cancel);
    EXPECT_EQ(h.desktop.openedURLs, (std::vector<std::string>{"https://redirected.example/"}));
}

TEST_F(NavigationMembersTest, ANewWindowRequestNeverMakesASecondWindow) {
    h.app->createWebView({origin + "report", false, false});
    h.app->createWebView({"https://docs.example/", false, false});
    h.app->createWebView({"", false, false});
    EXPECT_EQ(webView->loads, (std::vector<FakeWebView::Load>{{origin + "report", 60s}}));
    EXPECT_EQ(h.desktop.openedURLs, (std::vector<std::string>{"https://docs.example/"}));
}

TEST_F(NavigationMembersTest, AnOpenedSettingsLinkDispatchesItsEventAtOnceAndStartsTheService) {
    h.app->openURLs({"orvex://settings/notifications"});
    EXPECT_EQ(window->showCalls, 1);
    EXPECT_EQ(webView->evaluated,
              (std::vector<std::string>{"window.dispatchEvent(new CustomEvent("
                                        "'orvex:open-settings', { detail: 'notifications' }))"}));
    h.loop.runUntilIdle();
    EXPECT_TRUE(h.app->starting) << "the service is not ready, so it is started";
}

TEST_F(NavigationMembersTest, TheSignInCompletionOnlyBringsTheWindowForward) {
    h.app->serviceReady = true;
    h.app->openURLs({"orvex://settings/privacy", "orvex://auth/complete"});
    EXPECT_EQ(window->showCalls, 1);
    EXPECT_TRUE(webView->evaluated.empty());
    h.loop.runUntilIdle();
    EXPECT_FALSE(h.app->starting) << "a ready service is left alone";
}

TEST_F(NavigationMembersTest, AnUpperCaseSectionShowsTheWindowButDispatchesNothing) {
    h.app->serviceReady = true;
    h.app->openURLs({"orvex://settings/Privacy"});
    EXPECT_EQ(window->showCalls, 1);
    EXPECT_TRUE(webView->evaluated.empty());
}

TEST(OpenedURLsBeforeLaunch, AreIgnored) {
    AppHarness h;
    h.app->openURLs({"orvex://auth/complete"});
    h.loop.runUntilIdle();
    EXPECT_FALSE(h.app->starting);
    EXPECT_TRUE(h.trace.events.empty());
}

}  // namespace
