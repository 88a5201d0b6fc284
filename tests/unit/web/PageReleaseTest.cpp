/*
 * Covers letting go of the page of a hidden window to free its web process, and loading it again
 * when the window is shown. Hiding starts a delay; when it ends, the page is asked whether it may
 * close, and only a timely yes with nothing else going on releases it. Showing the window hands
 * over the session token and then reloads, unless another page is on its way or the service is
 * down. The tests drive this by advancing the harness loop and answering the recorded close
 * questions by hand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/web/OpenedURLs.h"
#include "core/web/PageRelease.h"
#include "support/AppHarness.h"
#include "support/FakePreferences.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const std::string origin = "http://127.0.0.1:4790/";
const std::string token(43, 't');
const std::string letGo =
    "The hidden window's page was let go; it is loaded again when the window is shown.";
const std::string kept = "The hidden window's page asks to keep its state; it is kept.";

// An empty stored value leaves the key unset, while an empty delay means that the page is never
// released.
struct StoredDelay {
    const char* name;
    std::optional<PropertyList> stored;
    std::optional<Duration> delay;
};

// GoogleTest finds this overload by argument type and prints the row's name instead of its raw
// bytes.
void PrintTo(const StoredDelay& row, std::ostream* out) {
    *out << row.name;
}

class ReleaseDelay : public ::testing::TestWithParam<StoredDelay> {};

TEST_P(ReleaseDelay, ComesFromTheDefaultsAsWholeSeconds) {
    FakePreferences preferences;
    if (GetParam().stored) {
        preferences.setValue(ServiceConfiguration::preferencesDomain, PageRelease::delayKey,
                             GetParam().stored);
    }
    EXPECT_EQ(PageRelease::delayFrom(preferences), GetParam().delay);
}

// Zero is a real setting and turns releasing off. A negative number or a value of another type
// falls back to 600 seconds: neither 1.5 nor true is read as 1, and the string "30" is not parsed.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReleaseDelay,
    ::testing::Values(StoredDelay{"Absent", std::nullopt, 600s},
                      StoredDelay{"Seconds", PropertyList(30), 30s},
                      StoredDelay{"ZeroNeverReleases", PropertyList(0), std::nullopt},
                      StoredDelay{"Negative", PropertyList(-5), 600s},
                      StoredDelay{"AString", PropertyList(std::string("30")), 600s},
                      StoredDelay{"AReal", PropertyList(1.5), 600s},
                      StoredDelay{"ABoolean", PropertyList(true), 600s}),
    [](const auto& row) { return std::string(row.param.name); });

// Once the window has been hidden for the delay, the page's web process is let go, unless the
// user would lose something; showing the window by any path loads the page again.
class PageReleaseTest : public ::testing::Test {
  protected:
    explicit PageReleaseTest(AppHarness::Options options = {}) : h(std::move(options)) {
        h.attachWindow();
        webView = h.interfaceBuilder.webView;
        h.makeServiceReady();
        webView->currentURL = origin + "inbox";
        h.writeSessionToken(token);
    }

    // Closing hides the window and starts the delay. The loop is then moved on by the whole span,
    // so timers due within it have run on return.
    void hideFor(Duration span) {
        h.app->windowShouldClose();
        h.loop.advance(span);
    }
    // The list is emptied before the answer runs, so a question asked in response is not lost. A
    // failed assertion here leaves only this helper, not the test that called it.
    void answerClose(bool mayClose) {
        ASSERT_FALSE(webView->closeQuestions.empty());
        auto answer = std::move(webView->closeQuestions.back());
        webView->closeQuestions.clear();
        answer(mayClose);
        h.loop.runUntilIdle();
    }

    AppHarness h;
    FakeWebView* webView = nullptr;
};

TEST_F(PageReleaseTest, ThePageIsLetGoAfterTheDelayAndLoadedAgainWithTheTokenWhenShown) {
    hideFor(600s - 1ms);
    EXPECT_THAT(webView->closeQuestions, IsEmpty()) << "not before the delay";
    h.loop.advance(1ms);
    answerClose(true);
    EXPECT_EQ(webView->releases, 1);
    EXPECT_TRUE(h.app->release().isReleased());
    EXPECT_THAT(h.logLines(), ElementsAre(letGo));
    EXPECT_EQ(webView->reloads, 0) << "nothing is loaded while hidden";

    // Drops the steps recorded so far, so that the order below is judged only on what showing the
    // window caused.
    h.trace.clear();
    h.app->applicationShouldHandleReopen(false);
    h.loop.runUntilIdle();
    EXPECT_EQ(webView->reloadTimeouts, std::vector<Duration>{60s});
    EXPECT_FALSE(webView->released);
    const auto& steps = h.trace.events;
    EXPECT_LT(std::ranges::find(steps, "webView.setCookie orvex-session=" + token),
              std::ranges::find(steps, "webView.reload"))
        << "the token is handed over first";
}

TEST_F(PageReleaseTest, EveryWayOfShowingTheWindowLoadsAReleasedPage) {
    const std::vector<std::pair<const char*, std::function<void()>>> ways{
        {"reopen", [&] { h.app->applicationShouldHandleReopen(false); }},
        {"showWindow", [&] { h.app->showWindow(); }},
        {"an orvex: address", [&] { h.app->openURLs({"orvex://auth/complete"}); }},
        {"reload", [&] { h.app->reloadWindow(); }},
    };
    for (const auto& [name, show] : ways) {
        SCOPED_TRACE(name);
        // The count starts again for each way, or the reload of an earlier round would satisfy the
        // check.
        webView->reloads = 0;
        hideFor(600s);
        answerClose(true);
        ASSERT_TRUE(webView->released);
        show();
        h.loop.runUntilIdle();
        // At least one is asked for because an explicit reload may add its own to the one that
        // showing brings.
        EXPECT_GE(webView->reloads, 1);
        EXPECT_FALSE(webView->released);
        EXPECT_FALSE(h.app->release().isReleased());
    }
}

// Hidden time does not add up. The 500 seconds before the window was shown are dropped, so the
// question comes 600 seconds after the second hiding. The window is then shown while that question
// is open, and the yes that follows must not take the page away from a user who is looking at it.
TEST_F(PageReleaseTest, AWindowShownBeforeTheDelayKeepsItsPageAndCountsAfreshWhenHiddenAgain) {
    hideFor(500s);
    h.app->showWindow();
    h.app->windowShouldClose();
    h.loop.advance(599s);
    EXPECT_THAT(webView->closeQuestions, IsEmpty());
    h.loop.advance(1s);
    EXPECT_EQ(webView->closeQuestions.size(), 1u);

    h.app->showWindow();
    answerClose(true);
    EXPECT_EQ(webView->releases, 0) << "an answer that comes after the window was shown";
    h.loop.advance(1h);
    EXPECT_EQ(webView->releases, 0);
    EXPECT_EQ(webView->reloads, 0);
}

// One reason for not touching the page, given as a step that starts it and a step that ends it, so
// the same two tests run for each reason.
struct Busy {
    const char* name;
    std::function<void(AppHarness&)> begin;
    std::function<void(AppHarness&)> end;
};

void PrintTo(const Busy& row, std::ostream* out) {
    *out << row.name;
}

// Joins the fixture's helpers with GetParam(), which a plain fixture does not have.
class BusyPage : public PageReleaseTest, public ::testing::WithParamInterface<Busy> {};

// A busy page is not even asked. The release is put off again and again for the whole hour, and
// once the page is done the next try comes within busyRetry, not after another full delay.
TEST_P(BusyPage, IsLetGoOnlyOnceItIsDone) {
    GetParam().begin(h);
    hideFor(600s);
    h.loop.advance(1h);
    EXPECT_THAT(webView->closeQuestions, IsEmpty());
    GetParam().end(h);
    h.loop.advance(PageRelease::busyRetry);
    answerClose(true);
    EXPECT_EQ(webView->releases, 1);
}

// The state is checked a second time when the answer arrives. Here the page was idle when asked
// and busy when it said yes, so that yes is dropped and a new question follows after busyRetry.
TEST_P(BusyPage, WhenItBecameBusyWhileAskedIsKept) {
    hideFor(600s);
    GetParam().begin(h);
    answerClose(true);
    EXPECT_EQ(webView->releases, 0);
    GetParam().end(h);
    h.loop.advance(PageRelease::busyRetry);
    answerClose(true);
    EXPECT_EQ(webView->releases, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BusyPage,
    ::testing::Values(
        Busy{"Loading", [](AppHarness& h) { h.interfaceBuilder.webView->loading = true; },
             [](AppHarness& h) { h.interfaceBuilder.webView->loading = false; }},
        Busy{"ShowingTheFilePanel",
             [](AppHarness& h) { h.app->runOpenPanel({}, [](auto) {}); },
             [](AppHarness& h) {
                 // Ends the panel as a cancel would, by calling its stored callback without a
                 // choice.
                 auto chosen = std::move(h.dialogs.panels.back().chosen);
                 chosen(std::nullopt);
             }}),
    [](const auto& row) { return std::string(row.param.name); });

// A refusal waits a full delay, unlike a busy page: asked at 600s, the page is asked again at
// 1200s and not at 1199s. The log line appears once for two refusals, and a later yes is still
// honoured.
TEST_F(PageReleaseTest, APageThatKeepsItsStateIsKeptAndAskedAgainADelayLater) {
    hideFor(600s);
    answerClose(false);
    h.loop.advance(599s);
    EXPECT_THAT(webView->closeQuestions, IsEmpty());
    h.loop.advance(1s);
    answerClose(false);
    EXPECT_EQ(webView->releases, 0);
    EXPECT_THAT(h.logLines(), ElementsAre(kept)) << "said once while hidden";

    h.loop.advance(600s);
    answerClose(true);
    EXPECT_EQ(webView->releases, 1) << "the page dropped its handler meanwhile";
}

TEST_F(PageReleaseTest, APageThatDoesNotAnswerIsKept) {
    hideFor(600s);
    h.loop.advance(PageRelease::answerTimeout);
    // The fake still holds the question, so it can be answered after the time limit has passed.
    // Releasing on this yes would contradict the log line that says the page is kept.
    answerClose(true);
    EXPECT_EQ(webView->releases, 0) << "a late answer counts for nothing";
    EXPECT_THAT(h.logLines(),
                ElementsAre("The hidden window's page did not answer whether it may close; it "
                            "is kept."));
    h.loop.advance(600s);
    EXPECT_EQ(webView->closeQuestions.size(), 1u) << "asked again a delay later";
}

// The reload waits for the cookie answer, and a new page is loaded in that gap. When the answer
// comes, the reload has to notice this and stand back, or the user would lose the page just
// opened.
TEST_F(PageReleaseTest, APageLoadedWhileTheTokenIsHandedOverIsNotReloadedOver) {
    hideFor(600s);
    answerClose(true);
    webView->holdCookies = true;
    h.app->showWindow();
    h.loop.runUntilIdle();
    // A notification's page, say.
    webView->load(origin + "messages/alert-1", 60s);
    // The list is swapped out first, because an answer may cause a new held cookie and so change
    // the list during the loop.
    for (auto& answer : std::exchange(webView->heldCookieAnswers, {})) {
        answer({});
    }
    h.loop.runUntilIdle();
    EXPECT_EQ(webView->reloads, 0);
    EXPECT_EQ(webView->currentURL, origin + "messages/alert-1");
}

// A click both shows the window and asks for a page of its own. Exactly one load and no reload may
// result, since reloading the old address would compete with it. The origin ends in a slash and
// the local path begins with one; the address keeps a single one.
TEST_F(PageReleaseTest, ANotificationClickedWhileReleasedShowsItsOwnPage) {
    hideFor(600s);
    answerClose(true);
    webView->holdCookies = true;
    h.app->didReceiveNotificationResponse({true, {{"localPath", "/?alert=alert-1"}}}, [] {});
    h.loop.runUntilIdle();
    for (auto& answer : std::exchange(webView->heldCookieAnswers, {})) {
        answer({});
    }
    h.loop.runUntilIdle();
    EXPECT_TRUE(h.interfaceBuilder.window->visible);
    EXPECT_EQ(webView->loads,
              (std::vector<FakeWebView::Load>{{origin + "?alert=alert-1", 60s}}));
    EXPECT_EQ(webView->reloads, 0);
}

// The script needs a page to run in, so the request is kept until the navigation finishes. The
// second finish shows that it is then used up, or each later navigation would open the settings
// again.
TEST_F(PageReleaseTest, ASettingsAddressOpenedWhileReleasedReachesThePageLoadedAgain) {
    hideFor(600s);
    answerClose(true);
    h.app->openURLs({"orvex://settings/notifications"});
    h.loop.runUntilIdle();
    EXPECT_THAT(webView->evaluated, IsEmpty()) << "no page holds it yet";
    ASSERT_EQ(webView->reloads, 1);
    h.app->didFinishNavigation();
    h.app->didFinishNavigation();
    EXPECT_THAT(webView->evaluated, ElementsAre(OpenedURLs::openSettingsScript("notifications")))
        << "once, into the page loaded again";
}

// A reload would only reach a dead port, so showing the window starts the service and leaves the
// page load to that sequence.
TEST_F(PageReleaseTest, AReleasedPageOfAServiceThatIsDownIsLoadedByTheStartSequence) {
    hideFor(600s);
    answerClose(true);
    h.loseService();
    h.app->showWindow();
    h.loop.runUntilIdle();
    EXPECT_EQ(webView->reloads, 0);
    EXPECT_TRUE(h.app->supervisor().isStarting());
}

// The delay is read when the app launches, so it must be in the harness options before the base
// fixture is built. TEST_F needs a default constructor, which is why each value gets a small class
// of its own.
class ConfiguredRelease : public PageReleaseTest {
  protected:
    explicit ConfiguredRelease(std::int64_t seconds)
        : PageReleaseTest(AppHarness::Options{.hiddenPageReleaseSeconds = PropertyList(seconds)}) {}
};

class NeverReleased : public ConfiguredRelease {
  protected:
    NeverReleased() : ConfiguredRelease(0) {}
};

TEST_F(NeverReleased, WithADelayOfZero) {
    // Thirty days pass without even a question, so zero means no timer and not an immediate
    // release.
    hideFor(24h * 30);
    EXPECT_THAT(webView->closeQuestions, IsEmpty());
    EXPECT_EQ(webView->releases, 0);
}

class ShortRelease : public ConfiguredRelease {
  protected:
    ShortRelease() : ConfiguredRelease(3) {}
};

TEST_F(ShortRelease, TheDelayReadAtLaunchIsUsed) {
    // Three seconds would be far too short for the default of 600, so the question can only come
    // from the configured value.
    hideFor(3s);
    answerClose(true);
    EXPECT_EQ(webView->releases, 1);
}

}  // namespace
