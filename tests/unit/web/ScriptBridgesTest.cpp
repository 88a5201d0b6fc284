/*
 * Feeds script messages, navigation results, reload requests and file chooser requests into an
 * application built on fakes, then reads the effects from the fake window, web view, dialogs,
 * desktop and log. The fixture attaches the window and keeps pointers to its fakes, while a
 * parameterized suite crosses rejected senders with the three channels. Work that the app defers
 * shows up only once the harness loop has run, so tests advance it or run it until idle before
 * checking such results. The service is not ready after construction; tests that need it ready
 * call makeServiceReady() first.
 */
#include <gtest/gtest.h>

#include "core/window/WindowDragArea.h"
#include "support/AppHarness.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;
using nlohmann::json;

namespace {

const std::string origin = "http://127.0.0.1:4790/";

class ScriptBridgesTest : public ::testing::Test {
  protected:
    ScriptBridgesTest() {
        h.attachWindow();
        // One region is stored up front so that a dropped message can be told from an accepted
        // one: an accepted regions message with an empty body would take the count from 1 to 0.
        h.app->chrome().updateNoDragRegions({{"noDrag", {{1, 2, 3, 4}}}});
        window = h.interfaceBuilder.window;
        webView = h.interfaceBuilder.webView;
    }

    // Builds a message that passes the sender check: main frame, and a URL under the local origin.
    // Tests using it therefore exercise only the channel name and the body.
    ScriptMessage fromPage(std::string channel, json body) {
        return {std::move(channel), std::move(body), true, origin + "inbox"};
    }

    AppHarness h;
    FakeMainWindow* window = nullptr;
    FakeWebView* webView = nullptr;
};

struct Sender {
    const char* name;
    bool isMainFrame;
    std::string frameURL;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Sender; a failing case then prints the readable name.
void PrintTo(const Sender& sender, std::ostream* out) {
    *out << sender.name;
}

class ScriptChannelGate : public ScriptBridgesTest,
                          public ::testing::WithParamInterface<std::tuple<Sender, std::string>> {};

// The bodies are ones that would take effect from an accepted sender, so only the sender can be
// the reason that nothing changes.
TEST_P(ScriptChannelGate, OnlyTheMainFrameOfALocalPageIsHeard) {
    const auto& [sender, channel] = GetParam();
    // The object is const, and operator[] on a const json requires the key to exist. A channel
    // added to the instantiation below needs an entry here too.
    const json bodies = {{"orvexSession", {{"signedIn", true}}},
                         {"orvexUpdate", {{"action", "quit-for-update"}}},
                         {"orvexWindowRegions", json::object()}};
    h.app->didReceiveScriptMessage({channel, bodies[channel], sender.isMainFrame, sender.frameURL});
    // Quitting for an update is delayed by 300 ms, so checking terminateCalls without moving the
    // loop past that point would prove nothing.
    h.loop.advance(1s);

    EXPECT_FALSE(window->signedInChrome);
    EXPECT_EQ(h.desktop.terminateCalls, 0);
    EXPECT_TRUE(h.logLines().empty());
    EXPECT_EQ(h.app->chrome().dragArea()->noDragRegions().size(), 1u);
}

// Five senders times three channels give 15 cases. The subFrame row has the right URL but the
// wrong frame; the others are main frames whose URL differs in port, host name or whole origin, or
// is empty. The name localhost is refused even with the right port, so the host is not matched by
// what it resolves to.
INSTANTIATE_TEST_SUITE_P(
    Senders, ScriptChannelGate,
    ::testing::Combine(::testing::Values(Sender{"subFrame", false, origin},
                                         Sender{"otherPort", true, "http://127.0.0.1:4791/"},
                                         Sender{"localhostName", true, "http://localhost:4790/"},
                                         Sender{"offOrigin", true, "https://evil.example/"},
                                         Sender{"noURL", true, ""}),
                       ::testing::Values("orvexSession", "orvexUpdate", "orvexWindowRegions")),
    [](const auto& test) {
        // GoogleTest accepts only letters, digits and underscores in these names and requires them
        // to be unique, which is why Sender names contain no spaces or dashes.
        return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param);
    });

// Covers an array body, a string body, a channel that isn't handled here although its body is well
// formed, and a channel name that differs only in the case of its first letter.
TEST_F(ScriptBridgesTest, ABodyThatIsNoDictionaryOrAnotherChannelIsDropped) {
    h.app->didReceiveScriptMessage(fromPage("orvexSession", json::array({true})));
    h.app->didReceiveScriptMessage(fromPage("orvexWindowRegions", "noDrag"));
    h.app->didReceiveScriptMessage(fromPage("orvexNotifications", {{"signedIn", true}}));
    h.app->didReceiveScriptMessage(fromPage("OrvexSession", {{"signedIn", true}}));
    EXPECT_FALSE(window->signedInChrome);
    EXPECT_EQ(h.app->chrome().dragArea()->noDragRegions().size(), 1u);
}

// There is no conversion to boolean: the string "true" and the number 1 leave the chrome signed
// out.
TEST_F(ScriptBridgesTest, TheSessionChannelFollowsABooleanOnly) {
    h.app->didReceiveScriptMessage(fromPage("orvexSession", {{"signedIn", "true"}}));
    h.app->didReceiveScriptMessage(fromPage("orvexSession", {{"signedIn", 1}}));
    EXPECT_FALSE(window->signedInChrome);
    h.app->didReceiveScriptMessage(fromPage("orvexSession", {{"signedIn", true}}));
    EXPECT_TRUE(window->signedInChrome);
    h.app->didReceiveScriptMessage(fromPage("orvexSession", {{"signedIn", false}}));
    EXPECT_FALSE(window->signedInChrome);
}

// The first two messages have another action or none and leave no log line, so the single expected
// line belongs to the third. It is written at once, while termination comes at 299 + 1 = 300 ms
// and is not repeated during the next ten seconds.
TEST_F(ScriptBridgesTest, QuitForUpdateLogsAndQuitsAfterThreeTenthsOfASecond) {
    h.app->didReceiveScriptMessage(fromPage("orvexUpdate", {{"action", "install"}}));
    h.app->didReceiveScriptMessage(fromPage("orvexUpdate", json::object()));
    h.app->didReceiveScriptMessage(fromPage("orvexUpdate", {{"action", "quit-for-update"}}));
    EXPECT_EQ(h.logLines(),
              (std::vector<std::string>{"Quitting so the verified update can be installed."}));
    h.loop.advance(299ms);
    EXPECT_EQ(h.desktop.terminateCalls, 0);
    h.loop.advance(1ms);
    EXPECT_EQ(h.desktop.terminateCalls, 1);
    h.loop.advance(10s);
    EXPECT_EQ(h.desktop.terminateCalls, 1);
}

TEST_F(ScriptBridgesTest, TheRegionsChannelReplacesTheRegions) {
    h.app->didReceiveScriptMessage(fromPage("orvexWindowRegions", {{"noDrag", {{9, 8, 7, 6}}}}));
    EXPECT_EQ(h.app->chrome().dragArea()->noDragRegions(),
              (std::vector<WindowDragArea::Rect>{{9, 8, 7, 6}}));
    // A missing noDrag key counts as an empty list, so the earlier rectangle is cleared instead of
    // kept.
    h.app->didReceiveScriptMessage(fromPage("orvexWindowRegions", json::object()));
    EXPECT_TRUE(h.app->chrome().dragArea()->noDragRegions().empty());
}

TEST_F(ScriptBridgesTest, AFinishedLoadHidesTheSpinner) {
    h.interfaceBuilder.spinner->visible = true;
    h.app->didFinishNavigation();
    EXPECT_FALSE(h.interfaceBuilder.spinner->visible);
}

// A cancelled load is recognised in both failure callbacks, and also when the code -999 arrives
// under the WebKitNetworkError domain. The service stays ready.
TEST_F(ScriptBridgesTest, ACancelledLoadShowsNothingWhateverItsDomain) {
    h.makeServiceReady();
    h.app->didFailProvisionalNavigation(urlError(UrlError::cancelled, "cancelled"));
    h.app->didFailNavigation(Error("WebKitNetworkError", -999, "cancelled"));
    EXPECT_TRUE(h.app->supervisor().isReady());
    EXPECT_TRUE(h.dialogs.alerts.empty());
    EXPECT_TRUE(h.trace.events.empty());
}

// Badge, spinner and readiness are first set to the opposite of what is expected, so each check
// proves that the failure itself reset them.
TEST_F(ScriptBridgesTest, AFailedLoadShowsTheRetryAlertAndRetryStartsTheService) {
    h.makeServiceReady();
    h.desktop.setBadgeCount(4);
    h.interfaceBuilder.spinner->visible = true;
    h.app->didFailNavigation(
        urlError(UrlError::cannotConnectToHost, "Could not connect to the server."));

    EXPECT_FALSE(h.app->supervisor().isReady());
    EXPECT_EQ(h.desktop.badge(), std::nullopt);
    EXPECT_FALSE(h.interfaceBuilder.spinner->visible);
    EXPECT_EQ(h.logLines(),
              (std::vector<std::string>{"The local Orvex service could not be reached."}));
    ASSERT_EQ(h.dialogs.alerts.size(), 1u);
    const AlertRequest& alert = h.dialogs.lastAlert();
    EXPECT_EQ(alert.messageText, "Orvex could not load");
    EXPECT_EQ(alert.informativeText,
              "The local Orvex service could not be reached. Try again. See " +
                  h.configuration->launcherLog().string() + ".");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Retry", "Cancel"}));
    EXPECT_EQ(alert.presentation, AlertRequest::Presentation::sheet);

    // Answers are button indexes, so 0 is Retry. The start is checked after the loop has run.
    h.dialogs.answer(0);
    h.loop.runUntilIdle();
    EXPECT_TRUE(h.app->supervisor().isStarting());
}

TEST_F(ScriptBridgesTest, CancelOnTheLoadAlertLeavesEverythingAsItIs) {
    h.app->didFailProvisionalNavigation(urlError(UrlError::timedOut, "timed out"));
    h.app->didFailProvisionalNavigation(urlError(UrlError::timedOut, "timed out"));
    EXPECT_EQ(h.dialogs.alerts.size(), 2u) << "every failed load has its own alert";
    // Index 1 is Cancel, and -1 matches no button at all; neither may start the service or load a
    // page.
    h.dialogs.answer(1);
    h.dialogs.answer(-1);
    h.loop.runUntilIdle();
    EXPECT_FALSE(h.app->supervisor().isStarting());
    EXPECT_TRUE(webView->loads.empty());
}

// A local page is reloaded in place, which keeps the user on inbox. A foreign URL and a missing
// URL both lead to a fresh load of the origin, so the final counts are one reload and two loads.
TEST_F(ScriptBridgesTest, ReloadKeepsALocalPageAndOtherwiseLoadsTheOrigin) {
    h.makeServiceReady();
    webView->currentURL = origin + "inbox";
    h.app->reloadWindow();
    h.loop.runUntilIdle();
    EXPECT_EQ(webView->reloadTimeouts, std::vector<Duration>{60s});
    EXPECT_EQ(window->showCalls, 1);

    webView->currentURL = "https://elsewhere.example/";
    h.app->reloadWindow();
    h.loop.runUntilIdle();
    webView->currentURL.reset();
    h.app->reloadWindow();
    h.loop.runUntilIdle();
    EXPECT_EQ(webView->reloads, 1);
    EXPECT_EQ(webView->loads, (std::vector<FakeWebView::Load>{{origin, 60s}, {origin, 60s}}));
}

// A local URL alone is not enough for a reload; readiness of the service is the deciding condition
// here.
TEST_F(ScriptBridgesTest, ReloadBeforeTheServiceIsReadyStartsItInstead) {
    webView->currentURL = origin;
    h.app->reloadWindow();
    h.loop.runUntilIdle();
    EXPECT_EQ(webView->reloads, 0);
    EXPECT_TRUE(h.app->supervisor().isStarting());
}

// Both panels are opened before either is answered, so each request must hold on to its own
// callback. Cancelling reaches the callback as nullopt, distinct from an empty list.
TEST_F(ScriptBridgesTest, TheFileChooserFollowsThePageAndReportsCancelAsNoFiles) {
    std::vector<std::optional<std::vector<std::filesystem::path>>> answers;
    const auto collect = [&](std::optional<std::vector<std::filesystem::path>> chosen) {
        answers.push_back(std::move(chosen));
    };
    h.app->runOpenPanel({.canChooseDirectories = false, .allowsMultipleSelection = true}, collect);
    h.app->runOpenPanel({.canChooseDirectories = true, .allowsMultipleSelection = false}, collect);
    ASSERT_EQ(h.dialogs.panels.size(), 2u);
    EXPECT_TRUE(h.dialogs.panels[0].request.allowsMultipleSelection);
    EXPECT_FALSE(h.dialogs.panels[0].request.canChooseDirectories);
    EXPECT_TRUE(h.dialogs.panels[1].request.canChooseDirectories);
    h.dialogs.panels[0].chosen(std::vector<std::filesystem::path>{"/tmp/a", "/tmp/b"});
    h.dialogs.panels[1].chosen(std::nullopt);
    EXPECT_EQ(answers, (std::vector<std::optional<std::vector<std::filesystem::path>>>{
                           std::vector<std::filesystem::path>{"/tmp/a", "/tmp/b"}, std::nullopt}));
}

}  // namespace
