/*
 * Pins down the notification status object sent as JSON, the text name of each authorization
 * value, and which of those values permit posting. The checks are independent and need no fixture.
 */
#include <gtest/gtest.h>

#include "core/notifications/NotificationStatus.h"

using namespace orvex;
using nlohmann::json;

namespace {

TEST(NotificationStatusObject, HasExactlyTheSixKeysThePageReads) {
    const NotificationStatus status{AuthorizationStatus::denied, false, true, false};
    // The four values above fill authorization, enabled, playSound and showMessageText in that
    // order. The platform and daemonAvailable entries appear without being set here.
    EXPECT_EQ(status.toJSON(), json::parse(R"({"authorization":"denied","enabled":false,
        "playSound":true,"showMessageText":false,"platform":"linux","daemonAvailable":true})"));
}

TEST(NotificationStatusObject, NamesEveryAuthorizationAndUnknownOnesUnavailable) {
    const std::pair<int, const char*> names[] = {
        {0, "notDetermined"}, {1, "denied"},      {2, "authorized"},  {3, "provisional"},
        {4, "ephemeral"},     {5, "unavailable"}, {-1, "unavailable"}};
    for (const auto& [raw, name] : names) {
        EXPECT_EQ(NotificationStatus::authorizationName(static_cast<AuthorizationStatus>(raw)),
                  name);
    }
}

TEST(NotificationStatusObject, OnlyAuthorizedAndProvisionalAllowPosting) {
    // The range runs one past the named states at the low end, so -1 must be refused as well.
    for (int raw = -1; raw <= 5; ++raw) {
        const auto status = static_cast<AuthorizationStatus>(raw);
        EXPECT_EQ(NotificationStatus::allowsPosting(status), raw == 2 || raw == 3) << raw;
    }
}

}  // namespace
