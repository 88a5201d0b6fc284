/*
 * Checks how an alert in JSON becomes a notification request, and what the test notification
 * contains. The alert cases are built around the complete object from alert() and go through
 * build(), which supplies the two fixed origins and returns a request or nothing. A bad id, title,
 * body or webURL means no request at all, while a bad localPath is merely left out of userInfo.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/notifications/NotificationContent.h"

using namespace orvex;
using nlohmann::json;

namespace {

const std::string origin = "http://127.0.0.1:4173/";
const std::string webOrigin = "https://app.example";

// Returns a fresh object on each call, so a test can change or erase a field without affecting the
// others.
json alert() {
    return {{"id", "alert-1"},
            {"title", "Build finished"},
            {"body", "All 12 checks passed."},
            {"webURL", "https://app.example/builds/1"},
            {"localPath", "/?build=1"}};
}

// With the default options the message text is shown and the sound is on, which the first test
// relies on.
std::optional<NotificationRequest> build(const json& value,
                                         NotificationContent::Options options = {}) {
    return NotificationContent::fromAlert(value, webOrigin, origin, options);
}

TEST(AlertNotification, CarriesTheAlertAndItsAddressesAsReceived) {
    const auto request = build(alert());
    ASSERT_TRUE(request);
    // The webOrigin entry is not part of the alert. It comes from the argument build() passes, and
    // a later click needs it to check webURL.
    EXPECT_EQ(*request, (NotificationRequest{"alert-1",
                                             "Build finished",
                                             "All 12 checks passed.",
                                             true,
                                             {{"webURL", "https://app.example/builds/1"},
                                              {"webOrigin", webOrigin},
                                              {"localPath", "/?build=1"}}}));
}

TEST(AlertNotification, FollowsThePreferencesGivenForIt) {
    const auto quiet = build(alert(), {.showMessageText = false, .playSound = false});
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->title, "Build finished");
    // Hiding the message text replaces the body alone; the title still shows what the alert said.
    EXPECT_EQ(quiet->body, "Open Orvex to view this notification.");
    EXPECT_FALSE(quiet->sound);
}

TEST(AlertNotification, KeepsOnlyALocalPathThatNamesTheRootPage) {
    // The refused values are a path other than the root, a "//host/" form that URL resolution
    // would take to another host, a path without its leading slash, and two values that are not
    // strings.
    for (const json& path :
         {json("/settings"), json("//evil.example/"), json("relative"), json(7), json(nullptr)}) {
        json value = alert();
        value["localPath"] = path;
        const auto request = build(value);
        ASSERT_TRUE(request) << "a refused local path does not stop the alert";
        EXPECT_EQ(request->userInfo,
                  (std::map<std::string, std::string>{{"webURL", "https://app.example/builds/1"},
                                                      {"webOrigin", webOrigin}}))
            << path.dump();
    }
}

TEST(AlertNotification, SkipsAnIncompleteAlertOrOneLeadingOffItsWebOrigin) {
    const auto without = [](const char* key) {
        json value = alert();
        value.erase(key);
        return value;
    };
    // Takes the replacement as json rather than a string, so a case can also put in a number, null
    // or an array.
    const auto with = [](const char* key, json replacement) {
        json value = alert();
        value[key] = std::move(replacement);
        return value;
    };
    // The last three webURL cases differ from the web origin by host, by scheme (http for https)
    // and by a user name before the host. The final two values are not objects at all, and must
    // give nothing rather than throw.
    for (const json& value :
         {without("id"), with("id", ""), with("id", 5), without("title"), with("title", nullptr),
          without("body"), with("body", json::array()), without("webURL"), with("webURL", 1),
          with("webURL", "https://elsewhere.example/builds/1"),
          with("webURL", "http://app.example/builds/1"),
          with("webURL", "https://user@app.example/builds/1"), json("alert"), json::array()}) {
        EXPECT_EQ(build(value), std::nullopt) << value.dump();
    }
    // Empty text is treated differently by field: an empty id is refused above, but an empty title
    // or body is kept.
    EXPECT_TRUE(build(with("title", ""))) << "an empty title is still a title";
    EXPECT_TRUE(build(with("body", "")));
}

TEST(TestNotification, IsNewEveryTimeAndOpensTheRootPage) {
    const NotificationRequest request =
        NotificationContent::test("0F8FAD5B-D9CB-469F-A165-70867728950E", {});
    // The identifier is "orvex-test-" followed by the token passed in, so it is new only when the
    // caller passes a new token.
    EXPECT_EQ(request, (NotificationRequest{"orvex-test-0F8FAD5B-D9CB-469F-A165-70867728950E",
                                            "Orvex",
                                            "Notifications from Orvex are working.",
                                            true,
                                            {{"localPath", "/"}}}));
    const NotificationRequest quiet =
        NotificationContent::test("X", {.showMessageText = false, .playSound = false});
    EXPECT_EQ(quiet.body, "Open Orvex to view this notification.");
    EXPECT_FALSE(quiet.sound);
}

}  // namespace
