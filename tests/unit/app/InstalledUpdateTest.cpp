#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AppHarness.h"

using namespace orvex;
using namespace orvex::testing;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

const std::string origin = "http://127.0.0.1:4790/";
const std::string handOverLine =
    "Another version of Orvex was installed; quitting so that it opens instead.";
const std::string reloadLine =
    "The background service runs another version of Orvex now; loading its page again.";

// A package upgrade replaces the bundle's files while Orvex runs: the service manager restarts
// the service on the new version, and the running Orvex, still the old one, loads the new
// service's page once and hands any later launch to the new version.
class InstalledUpdateTest : public ::testing::Test {
  protected:
    InstalledUpdateTest() {
        h.attachWindow();
        webView = h.interfaceBuilder.webView;
        h.writeSessionToken(std::string(43, 'a'));
        h.session.respond = FakeHttpClient::healthyOnly;
    }

    // What a package manager does to the bundle's Info.plist.
    void install(const std::string& build) { AppHarness::writeInfoPlist(h.bundle, build); }

    // The service started again: it wrote a new token, which the next alert poll reads.
    void serviceRestarts(char tokenLetter) {
        h.writeSessionToken(std::string(43, tokenLetter));
        h.pollAlerts();
    }

    AppHarness h;
    FakeWebView* webView = nullptr;
};

TEST_F(InstalledUpdateTest, ALaunchHandedToAnOrvexWithAnotherVersionInstalledOverItOpensTheNewOne) {
    h.makeServiceReady();
    install("43");

    EXPECT_TRUE(h.app->applicationShouldHandleReopen(false));
    h.app->openURLs({"orvex://settings/notifications"});
    h.loop.runUntilIdle();

    EXPECT_EQ(h.desktop.relaunches, (std::vector<std::vector<std::string>>{
                                        {}, {"orvex://settings/notifications"}}));
    EXPECT_EQ(h.interfaceBuilder.window->showCalls, 0) << "the new version shows its own window";
    EXPECT_THAT(webView->evaluated, IsEmpty());
    EXPECT_THAT(h.logLines(), Contains(handOverLine));
}

TEST_F(InstalledUpdateTest, ALaunchIsHandledHereWhileTheBundleDeclaresThisProcesssBuild) {
    h.makeServiceReady();
    // Files of the bundle change without a new build, or its Info.plist cannot be read.
    for (const bool readable : {true, false}) {
        if (readable) {
            install("42");
        } else {
            std::filesystem::remove(h.bundle / "Contents/Info.plist");
        }
        h.app->applicationShouldHandleReopen(false);
        h.app->openURLs({"orvex://settings/notifications"});
        h.loop.runUntilIdle();
    }
    EXPECT_THAT(h.desktop.relaunches, IsEmpty());
    EXPECT_EQ(h.interfaceBuilder.window->showCalls, 4);
    EXPECT_THAT(h.logLines(), Not(Contains(handOverLine)));
}

TEST_F(InstalledUpdateTest, TheFirstServiceStartOfANewBuildLoadsThePageAgainOnceWithItsToken) {
    h.makeServiceReady();
    webView->currentURL = origin + "inbox";

    // A restart of the same version leaves the page as it is.
    serviceRestarts('b');
    EXPECT_EQ(webView->reloads, 0);

    install("43");
    serviceRestarts('c');
    EXPECT_EQ(webView->reloads, 1);
    EXPECT_EQ(webView->cookies.back().value, std::string(43, 'c'));
    EXPECT_EQ(h.interfaceBuilder.window->showCalls, 0) << "a hidden window stays hidden";
    EXPECT_THAT(h.logLines(), Contains(reloadLine));

    // Later starts of the same new version, and polls between them, do not load it again.
    serviceRestarts('c');
    serviceRestarts('d');
    EXPECT_EQ(webView->reloads, 1);

    install("44");
    serviceRestarts('e');
    EXPECT_EQ(webView->reloads, 2);
}

TEST_F(InstalledUpdateTest, APageLetGoOrNotYetLoadedIsLeftToTheLoadThatComes) {
    // Let go while hidden: it is loaded from the service when the window is shown.
    h.makeServiceReady();
    webView->released = true;
    install("43");
    serviceRestarts('b');
    EXPECT_EQ(webView->reloads, 0);
    EXPECT_THAT(webView->loads, IsEmpty());

    // A start sequence that has not loaded the page yet loads the new service's own.
    webView->released = false;
    h.loseService();
    install("44");
    serviceRestarts('c');
    EXPECT_EQ(webView->reloads, 0);
    EXPECT_THAT(webView->loads, IsEmpty());
    EXPECT_THAT(h.logLines(), Not(Contains(reloadLine)));
}

}  // namespace
