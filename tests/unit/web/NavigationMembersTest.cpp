/*
 * Feeds navigation actions, responses, new-window requests and opened addresses to the application
 * object and checks what comes of them. The fixture attaches a window first, then a test reads the
 * outcome from the returned decision, the loads recorded by the fake web view, the addresses
 * recorded by the fake desktop, or the log. Addresses on the service origin stay in the web view;
 * others are cancelled there, and some of those go on to the desktop. Opening an address shows the
 * window at once, while starting the service waits for the loop to run.
 */
#include <gtest/gtest.h>

#include "core/shared/UrlPredicates.h"
#include "support/AppHarness.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;

namespace {

class NavigationMembersTest : public ::testing::Test {
  protected:
    NavigationMembersTest() {
        // The pointers are read after the window is attached, so that they refer to the fakes then
        // in use. They are borrowed, and nothing here deletes them.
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
    EXPECT_TRUE(h.app->page().isLocal(origin + "inbox"));
    EXPECT_FALSE(h.app->page().isLocal("http://localhost:4790/"));
    // A query on the root path is accepted and its slash merges with the one that ends the origin.
    // A path such as /inbox yields no destination.
    EXPECT_EQ(h.app->page().localDestination("/?a=1"), origin + "?a=1");
    EXPECT_EQ(h.app->page().localDestination("/inbox"), std::nullopt);
    EXPECT_EQ(validWebDestination("https://a.example/x", "https://a.example"),
              "https://a.example/x");
}

TEST_F(NavigationMembersTest, ANavigationActionStaysInsideOrGoesToTheDesktop) {
    // The braces hold the address, whether there is a target frame, whether that is the main
    // frame, and whether the user made a gesture. The gesture counts as absent when left out.
    EXPECT_EQ(h.app->decidePolicyForNavigationAction({origin + "x", true, false}),
              PolicyDecision::allow);
    // Without a target frame the navigation itself is cancelled, and the existing view loads the
    // address instead.
    EXPECT_EQ(h.app->decidePolicyForNavigationAction({origin + "blank", false, false}),
              PolicyDecision::cancel);
    EXPECT_EQ(webView->loads, (std::vector<FakeWebView::Load>{{origin + "blank", 60s}}));

    EXPECT_EQ(
        h.app->decidePolicyForNavigationAction({"https://elsewhere.example/", true, true, true}),
        PolicyDecision::cancel);
    // A subframe cannot send its address to the desktop, even with a gesture, so the list below
    // holds just the main frame's one.
    EXPECT_EQ(
        h.app->decidePolicyForNavigationAction({"https://embedded.example/", true, false, true}),
        PolicyDecision::cancel);
    EXPECT_EQ(h.app->decidePolicyForNavigationAction({"", true, true, true}),
              PolicyDecision::cancel);
    EXPECT_EQ(h.desktop.openedURLs, (std::vector<std::string>{"https://elsewhere.example/"}));
    EXPECT_EQ(webView->loads.size(), 1u);
}

TEST_F(NavigationMembersTest, APageScriptCannotSendTheUserToAnotherOriginUnattended) {
    // A scripted click on a link, with and without a blank target, and a scripted form
    // submission: none carries the user's gesture.
    EXPECT_EQ(h.app->decidePolicyForNavigationAction({"https://tracker.example/a", true, true}),
              PolicyDecision::cancel);
    EXPECT_EQ(h.app->decidePolicyForNavigationAction({"https://tracker.example/b", false, false}),
              PolicyDecision::cancel);
    EXPECT_TRUE(h.desktop.openedURLs.empty());
    EXPECT_TRUE(webView->loads.empty());
    // The same link clicked by the user, and window.open, still reach the browser.
    EXPECT_EQ(
        h.app->decidePolicyForNavigationAction({"https://docs.example/a", false, false, true}),
        PolicyDecision::cancel);
    h.app->createWebView({"https://docs.example/b", false, false});
    EXPECT_EQ(h.desktop.openedURLs,
              (std::vector<std::string>{"https://docs.example/a", "https://docs.example/b"}));
}

TEST_F(NavigationMembersTest, OnlyWebAndMailAddressesAreHandedToTheDesktopAndTheRestIsLogged) {
    // The last address contains a line break, which must not split its refusal into two log lines.
    const std::vector<std::string> refused = {"file:///home/u/.ssh/id_ed25519",
                                              "vscode://file/etc/passwd", "ftp://files.example/x",
                                              "custom-handler:run?cmd=x\nforged line"};
    // The four calls are a main-frame action, an action without a frame, a response and a new
    // window. Four addresses therefore give 16 refusals, grouped by address.
    for (const std::string& url : refused) {
        h.app->decidePolicyForNavigationAction({url, true, true, true});
        h.app->decidePolicyForNavigationAction({url, false, false, true});
        h.app->decidePolicyForNavigationResponse({url, true});
        h.app->createWebView({url, false, false});
    }
    EXPECT_TRUE(h.desktop.openedURLs.empty());
    // One line for each refusal, whatever the address holds.
    const auto lines = h.logLines();
    // Has to stop the test on a mismatch, because the loop below uses the line count to index the
    // refused addresses.
    ASSERT_EQ(lines.size(), refused.size() * 4);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string& url = refused[index / 4];
        // Compares up to the first line break. Where there is none, find() gives npos and substr()
        // takes the whole address.
        EXPECT_TRUE(lines[index].starts_with("Refused to open " + url.substr(0, url.find('\n'))))
            << lines[index];
    }

    for (const char* url :
         {"https://docs.example/", "http://elsewhere.example/", "mailto:help@example.com"}) {
        h.app->decidePolicyForNavigationAction({url, true, true, true});
    }
    EXPECT_EQ(h.desktop.openedURLs,
              (std::vector<std::string>{"https://docs.example/", "http://elsewhere.example/",
                                        "mailto:help@example.com"}));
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
    // The window and the script were checked before the loop ran; the start of the service shows
    // up once it has.
    h.loop.runUntilIdle();
    EXPECT_TRUE(h.app->supervisor().isStarting()) << "the service is not ready, so it is started";
}

TEST_F(NavigationMembersTest, TheSignInCompletionOnlyBringsTheWindowForward) {
    h.makeServiceReady();
    // The completion outranks the settings link listed before it, so no settings event is
    // dispatched.
    h.app->openURLs({"orvex://settings/privacy", "orvex://auth/complete"});
    EXPECT_EQ(window->showCalls, 1);
    EXPECT_TRUE(webView->evaluated.empty());
    h.loop.runUntilIdle();
    EXPECT_FALSE(h.app->supervisor().isStarting()) << "a ready service is left alone";
}

TEST_F(NavigationMembersTest, AnUpperCaseSectionShowsTheWindowButDispatchesNothing) {
    h.makeServiceReady();
    // The host part still marks this as a settings link, which is enough to show the window; the
    // capital letter rules out the section.
    h.app->openURLs({"orvex://settings/Privacy"});
    EXPECT_EQ(window->showCalls, 1);
    EXPECT_TRUE(webView->evaluated.empty());
}

TEST(OpenedURLsBeforeLaunch, AreIgnored) {
    // No window is attached here, and the trace must still be empty after the loop has run, so
    // nothing was put off until later either.
    AppHarness h;
    h.app->openURLs({"orvex://auth/complete"});
    h.loop.runUntilIdle();
    EXPECT_FALSE(h.app->supervisor().isStarting());
    EXPECT_TRUE(h.trace.events.empty());
}

}  // namespace
