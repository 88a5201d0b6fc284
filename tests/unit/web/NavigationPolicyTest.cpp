/*
 * Checks navigation decisions as plain function results, with no web view, desktop or loop
 * involved. A table of address, target frame and gesture covers actions, and separate tests cover
 * responses, new windows and the addresses fit for the desktop. The policy tests share one
 * constant policy built from the service origin, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/shared/UrlPredicates.h"
#include "core/web/NavigationPolicy.h"

using namespace orvex;

namespace {

using Target = NavigationPolicy::TargetFrame;
using Action = NavigationPolicy::ActionDecision;
using Response = NavigationPolicy::ResponseDecision;
using NewWindow = NavigationPolicy::NewWindowDecision;

const NavigationPolicy policy("http://127.0.0.1:4173/");
const std::string local = "http://127.0.0.1:4173/inbox";
const std::string offOrigin = "https://elsewhere.example/page";

// An empty url stands for a navigation without an address, which is cancelled even for a main
// frame with a gesture.
struct ActionCase {
    std::optional<std::string> url;
    Target target;
    bool userGesture;
    Action decision;
};

class NavigationActions : public ::testing::TestWithParam<ActionCase> {};

TEST_P(NavigationActions, StayOnTheOriginAndSendTheRestToTheDesktopOnlyWhenTheUserAsked) {
    const ActionCase& c = GetParam();
    EXPECT_EQ(policy.decideAction(c.url, c.target, c.userGesture), c.decision);
}

// On the origin the gesture plays no part: a link with a frame is allowed, and one without is
// loaded in the existing view. Off the origin it takes both a gesture and a target other than a
// subframe to leave for the desktop. localhost counts as off the origin.
INSTANTIATE_TEST_SUITE_P(
    Actions, NavigationActions,
    ::testing::Values(
        ActionCase{local, Target::main, false, Action::allow},
        ActionCase{local, Target::sub, false, Action::allow},
        ActionCase{local, Target::none, false, Action::loadInWebView},
        ActionCase{offOrigin, Target::main, true, Action::openExternally},
        ActionCase{offOrigin, Target::none, true, Action::openExternally},
        ActionCase{offOrigin, Target::sub, true, Action::cancel},
        // A page's script clicking a link or submitting a form, for the page or a new window.
        ActionCase{offOrigin, Target::main, false, Action::cancel},
        ActionCase{offOrigin, Target::none, false, Action::cancel},
        ActionCase{offOrigin, Target::sub, false, Action::cancel},
        ActionCase{"mailto:someone@example.com", Target::main, true, Action::openExternally},
        ActionCase{"http://localhost:4173/", Target::main, true, Action::openExternally},
        ActionCase{std::nullopt, Target::main, true, Action::cancel}));

TEST(DesktopAddresses, OnlyWebAndMailAddressesLeaveForTheDesktop) {
    // The scheme is matched without regard to case. The last address shows that the check knows
    // nothing of the service origin; keeping local pages inside is the policy's part.
    for (const char* url : {"http://elsewhere.example/", "https://elsewhere.example/a?b#c",
                            "HTTPS://elsewhere.example/", "mailto:someone@example.com",
                            "MailTo:someone@example.com", "http://127.0.0.1:4173/"}) {
        EXPECT_TRUE(opensOnDesktop(url)) << url;
    }
    for (const char* url :
         {"file:///etc/passwd", "file://localhost/home/u/.ssh/id_ed25519", "ftp://example.com/",
          "javascript:alert(1)", "data:text/html,hi", "vscode://file/x", "smb://host/share",
          "ssh://host", "x-scheme-handler:thing", "orvex://settings/privacy", "https:no-host",
          "http:///path", "//elsewhere.example/", "/relative", "", "not a url"}) {
        EXPECT_FALSE(opensOnDesktop(url)) << url;
    }
}

TEST(NavigationResponses, AnOffOriginResponseIsCancelledAndOnlyAMainFrameOneIsOpenedElsewhere) {
    EXPECT_EQ(policy.decideResponse(local, true), Response::allow);
    EXPECT_EQ(policy.decideResponse(local, false), Response::allow);
    EXPECT_EQ(policy.decideResponse(offOrigin, true), Response::openExternally);
    EXPECT_EQ(policy.decideResponse(offOrigin, false), Response::cancel);
    EXPECT_EQ(policy.decideResponse(std::nullopt, true), Response::cancel);
}

TEST(NewWindowRequests, NeverOpenASecondWindow) {
    EXPECT_EQ(policy.decideNewWindow(local), NewWindow::loadInWebView);
    EXPECT_EQ(policy.decideNewWindow(offOrigin), NewWindow::openExternally);
    EXPECT_EQ(policy.decideNewWindow(std::nullopt), NewWindow::refuse);
}

}  // namespace
