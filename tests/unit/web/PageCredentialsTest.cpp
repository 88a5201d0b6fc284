/*
 * Follows the session token from its file into the web view's cookie and checks what may happen
 * before, during and after that handover. The tests start the service, poll or reload through the
 * app, while fakes record cookies, loads and reloads. Two rules run through them: a page load
 * waits until the view has confirmed the cookie, and a port held by another account gets neither
 * token nor page.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/AppHarness.h"
#include "support/RunningTask.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const std::string origin = "http://127.0.0.1:4790/";
// Parentheses matter here: they repeat the letter 43 times, whereas braces would make a
// two-character string out of 43 and the letter.
const std::string firstToken(43, 'a');
const std::string secondToken(43, 'b');

// The page proves itself to the service with the session token, which the web view holds as
// a cookie: handed over before the first load, again when the service writes a new one, and
// only while the service is what listens on its port.
class PageCredentialsTest : public ::testing::Test {
  protected:
    PageCredentialsTest() {
        h.attachWindow();
        webView = h.interfaceBuilder.webView;
        h.writeSessionToken(firstToken);
        h.session.respond = FakeHttpClient::healthyOnly;
    }

    // Another account's program listens on the service port.
    void strangerTakesThePort() {
        // An owner id one above the test's own differs from it on whatever account the tests run.
        h.portInspector.listeners[4790] = {{.socket = 77, .owner = ::getuid() + 1}};
    }

    std::vector<std::string> cookieValues() const {
        std::vector<std::string> values;
        for (const Cookie& cookie : webView->cookies) {
            values.push_back(cookie.value);
        }
        return values;
    }

    AppHarness h;
    // Borrowed from the harness's interface builder once the window is attached; the fixture does
    // not delete it.
    FakeWebView* webView = nullptr;
};

TEST_F(PageCredentialsTest, TheFirstLoadComesAfterTheViewHoldsTheToken) {
    // The fake records the cookie at once but keeps its answer in heldCookieAnswers, which opens
    // the gap between handing the token over and the view holding it.
    webView->holdCookies = true;
    spawn(h.loop, h.app->supervisor().startService());
    h.loop.runUntilIdle();
    ASSERT_EQ(webView->cookies.size(), 1u);
    EXPECT_EQ(webView->cookies[0], (Cookie{.name = "orvex-session",
                                           .value = firstToken,
                                           .host = "127.0.0.1",
                                           .path = "/",
                                           .httpOnly = true,
                                           .sameSite = Cookie::SameSite::strict}));
    EXPECT_THAT(webView->loads, IsEmpty()) << "not before the view holds the token";

    // Answering only resumes the start sequence; the loop has to run again before the load
    // appears.
    webView->heldCookieAnswers[0]({});
    h.loop.runUntilIdle();
    EXPECT_EQ(webView->loads, (std::vector<FakeWebView::Load>{{origin, 60s}}));
    EXPECT_TRUE(h.app->supervisor().isReady());
}

// The port belongs to the service when the handover begins and to someone else when it ends. The
// owner therefore has to be checked again after the wait, since the first check no longer says who
// would receive the page request.
TEST_F(PageCredentialsTest, APortThatChangedHandsWhileTheTokenWasHandedOverGetsNoPage) {
    webView->holdCookies = true;
    spawn(h.loop, h.app->supervisor().startService());
    h.loop.runUntilIdle();
    ASSERT_EQ(webView->heldCookieAnswers.size(), 1u);

    // The service stopped and another program took its port meanwhile.
    strangerTakesThePort();
    webView->heldCookieAnswers[0]({});
    h.loop.runUntilIdle();

    EXPECT_THAT(webView->loads, IsEmpty());
    EXPECT_FALSE(h.app->supervisor().isReady());
    EXPECT_EQ(webView->cookies.size(), 1u) << "no token after the port changed hands";
}

TEST_F(PageCredentialsTest, AStrangerOnThePortIsNeverGivenTheToken) {
    strangerTakesThePort();
    spawn(h.loop, h.app->supervisor().startService());
    // The start sequence has to give up first, so that the poll afterwards tests a separate path
    // to the view.
    h.loop.runUntil([&] { return !h.app->supervisor().isStarting(); }, 60s);
    h.pollAlerts();
    EXPECT_THAT(webView->cookies, IsEmpty());
    EXPECT_THAT(webView->loads, IsEmpty());
}

// Polling compares the token with the one last handed over. The first poll finds no change, the
// second token goes over once although two polls follow it, and the list then stays at one entry.
TEST_F(PageCredentialsTest, ANewTokenReachesTheViewAtTheNextPollOnce) {
    h.makeServiceReady();
    h.pollAlerts();
    EXPECT_THAT(cookieValues(), IsEmpty()) << "the view holds this token already";

    // The service restarted and wrote a new token.
    h.writeSessionToken(secondToken);
    h.pollAlerts();
    h.pollAlerts();
    EXPECT_THAT(cookieValues(), ElementsAre(secondToken));

    // Another program on the port: the poll hands nothing over.
    strangerTakesThePort();
    // The token changes again so that there is something to hand over; without that, the poll
    // would do nothing even if it ignored who holds the port.
    h.writeSessionToken(firstToken);
    h.pollAlerts();
    EXPECT_THAT(cookieValues(), ElementsAre(secondToken));
}

TEST_F(PageCredentialsTest, AReloadHandsTheCurrentTokenOverFirst) {
    h.makeServiceReady();
    webView->currentURL = origin + "inbox";
    h.writeSessionToken(secondToken);
    h.app->reloadWindow();
    h.loop.runUntilIdle();
    EXPECT_THAT(cookieValues(), ElementsAre(secondToken));
    EXPECT_EQ(webView->reloadTimeouts, std::vector<Duration>{60s});
    const auto& steps = h.trace.events;
    const auto cookie = std::ranges::find(steps, "webView.setCookie orvex-session=" + secondToken);
    // A missing cookie step would give the end iterator, which is not less than anything in the
    // list, so the check fails then too. A missing reload is caught by the timeouts above.
    EXPECT_LT(cookie, std::ranges::find(steps, "webView.reload"));
}

// The service was ready a moment ago, but that is no proof of who listens now. The reload must
// check the port first and fall back to starting, leaving the view untouched.
TEST_F(PageCredentialsTest, AReloadWhileAnotherProgramHoldsThePortRunsTheStartSequence) {
    h.makeServiceReady();
    webView->currentURL = origin + "inbox";
    strangerTakesThePort();
    h.app->reloadWindow();
    h.loop.runUntilIdle();
    EXPECT_THAT(webView->cookies, IsEmpty());
    EXPECT_EQ(webView->reloads, 0);
    EXPECT_TRUE(h.app->supervisor().isStarting()) << "which names the holder if it stays";
}

}  // namespace
