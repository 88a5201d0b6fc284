/*
 * Reports ended web processes to the application and checks whether it loads the page again or
 * gives up. With a ready service, an end leads to a reload of the local page, or to a load of the
 * origin when another page or none is showing. Ends are counted over the last minute, and the
 * third within it brings up an alert instead of another reload. Time moves only through the
 * harness loop, so the table can place ends exactly on the edges of that minute.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AppHarness.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const std::string origin = "http://127.0.0.1:4790/";
// Expected for an end reported with true; false stands for an end caused by memory use and is
// logged with other words.
const std::string crashedAndReloaded = "The page's web process crashed; loading the page again.";

// When the page's web process ends, the view shows nothing: the page is loaded again by
// itself, and a process that keeps ending is given up on with a dialog.
class WebProcessEndTest : public ::testing::Test {
  protected:
    WebProcessEndTest() {
        h.attachWindow();
        webView = h.interfaceBuilder.webView;
        h.makeServiceReady();
        // A page below the origin rather than the origin itself, so that a reload in place can be
        // told from a fresh load.
        webView->currentURL = origin + "messages/alert-1";
    }

    AppHarness h;
    FakeWebView* webView = nullptr;
};

TEST_F(WebProcessEndTest, TheCurrentLocalPageIsReloadedAndAnythingElseGivesWayToTheOrigin) {
    h.app->webContentProcessDidTerminate(true);
    h.loop.runUntilIdle();
    EXPECT_EQ(webView->reloadTimeouts, std::vector<Duration>{60s}) << "the page the user was on";
    EXPECT_THAT(webView->loads, IsEmpty());

    // Two-minute pauses keep the three ends of this test from being counted together, which would
    // bring up the alert instead of the third load.
    h.loop.advance(2min);
    webView->currentURL = "https://elsewhere.example/";
    h.app->webContentProcessDidTerminate(false);
    h.loop.advance(2min);
    webView->currentURL.reset();
    h.app->webContentProcessDidTerminate(true);
    h.loop.runUntilIdle();

    EXPECT_EQ(webView->reloads, 1);
    EXPECT_EQ(webView->loads, (std::vector<FakeWebView::Load>{{origin, 60s}, {origin, 60s}}));
    EXPECT_THAT(h.logLines(),
                ElementsAre(crashedAndReloaded,
                            "The page's web process was ended for its memory use; loading the "
                            "page again.",
                            crashedAndReloaded));
    EXPECT_THAT(h.dialogs.alerts, IsEmpty());
    EXPECT_EQ(h.interfaceBuilder.window->showCalls, 0) << "a hidden window stays hidden";
}

// The log line lacks the part about loading again, because without a ready service neither a
// reload nor a load follows.
TEST_F(WebProcessEndTest, BeforeTheServiceIsReadyTheStartSequenceLoadsThePage) {
    h.loseService();
    h.app->webContentProcessDidTerminate(true);
    h.loop.runUntilIdle();
    EXPECT_EQ(webView->reloads, 0);
    EXPECT_THAT(webView->loads, IsEmpty());
    EXPECT_FALSE(h.app->supervisor().isStarting()) << "nothing is started on its behalf";
    EXPECT_THAT(h.logLines(), ElementsAre("The page's web process crashed."));
}

// One row describes a series of ends. The first happens at time zero, so n gaps stand for n + 1
// ends.
struct Ends {
    const char* name;
    // The pause before each end after the first.
    std::vector<Duration> gaps;
    // Reloads expected by the end of the series. The end that leads to giving up adds none.
    int reloads;
    bool givenUp;
};

// Keeps failure output to the row name instead of a byte dump of the struct.
void PrintTo(const Ends& ends, std::ostream* out) {
    *out << ends.name;
}

class WebProcessEnds : public WebProcessEndTest, public ::testing::WithParamInterface<Ends> {};

// Running the loop after each end lets a pending reload happen before the next pause begins.
TEST_P(WebProcessEnds, AreReloadedUntilTheyComeThreeTimesWithinAMinute) {
    const auto& row = GetParam();
    h.app->webContentProcessDidTerminate(true);
    h.loop.runUntilIdle();
    for (const Duration gap : row.gaps) {
        h.loop.advance(gap);
        h.app->webContentProcessDidTerminate(true);
        h.loop.runUntilIdle();
    }
    EXPECT_EQ(webView->reloads, row.reloads);
    if (!row.givenUp) {
        EXPECT_THAT(h.dialogs.alerts, IsEmpty());
        return;
    }
    ASSERT_EQ(h.dialogs.alerts.size(), 1u);
    const auto& alert = h.dialogs.lastAlert();
    EXPECT_EQ(alert.messageText, "Orvex could not load");
    EXPECT_EQ(alert.informativeText,
              "The page stopped unexpectedly several times. Try again. See " +
                  h.configuration->launcherLog().string() + ".");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Retry", "Cancel"}));
    EXPECT_FALSE(h.interfaceBuilder.spinner->visible);
    EXPECT_EQ(h.logLines().back(),
              "The page's web process crashed again; the page is not loaded again by itself.");

    // Retry loads the page again, and the count starts afresh.
    h.dialogs.answer(0);
    h.loop.runUntilIdle();
    EXPECT_EQ(webView->reloads, row.reloads + 1);
    h.app->webContentProcessDidTerminate(true);
    h.loop.runUntilIdle();
    EXPECT_EQ(webView->reloads, row.reloads + 2);
    EXPECT_EQ(h.dialogs.alerts.size(), 1u);
}

// The minute is exclusive at its far edge: gaps of 30 s and 29 s put three ends within 59 s and
// give up, while 30 s and 30 s make 60 s and don't. In OnlyTheLastMinuteCounts the ends fall at 0,
// 1, 60 and 60 s. At the first 60 the end at 0 has dropped out, leaving two, so a third reload
// follows; the next one makes three with those at 1 and 60, and the app gives up.
INSTANTIATE_TEST_SUITE_P(
    Rows, WebProcessEnds,
    ::testing::Values(Ends{"ThreeAtOnce", {0s, 0s}, 2, true},
                      Ends{"ThreeJustWithinAMinute", {30s, 29s}, 2, true},
                      Ends{"ThreeJustOverAMinute", {30s, 30s}, 3, false},
                      Ends{"ManyAMinuteApart", {60s, 60s, 60s, 60s}, 5, false},
                      Ends{"TwoCloseThenAPauseThenTwoClose", {1s, 70s, 1s}, 4, false},
                      Ends{"OnlyTheLastMinuteCounts", {1s, 59s, 0s}, 3, true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
