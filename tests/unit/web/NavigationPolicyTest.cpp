#include <gtest/gtest.h>

#include <optional>
#include <string>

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

struct ActionCase {
    std::optional<std::string> url;
    Target target;
    Action decision;
};

class NavigationActions : public ::testing::TestWithParam<ActionCase> {};

TEST_P(NavigationActions, StayOnTheOriginAndSendTheRestToTheDesktopUnlessAnEmbeddedFrameAsked) {
    const ActionCase& c = GetParam();
    EXPECT_EQ(policy.decideAction(c.url, c.target), c.decision);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, NavigationActions,
    ::testing::Values(ActionCase{local, Target::main, Action::allow},
                      ActionCase{local, Target::sub, Action::allow},
                      ActionCase{local, Target::none, Action::loadInWebView},
                      ActionCase{offOrigin, Target::main, Action::openExternally},
                      ActionCase{offOrigin, Target::none, Action::openExternally},
                      ActionCase{offOrigin, Target::sub, Action::cancel},
                      ActionCase{"mailto:someone@example.com", Target::main,
                                 Action::openExternally},
                      ActionCase{"http://localhost:4173/", Target::main, Action::openExternally},
                      ActionCase{std::nullopt, Target::main, Action::cancel}));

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
