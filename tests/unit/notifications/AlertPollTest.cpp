/*
 * Drives the alerts poll end to end through an AppHarness: a token file on disk, a fake HTTP
 * client and a fake notification center. A test sets preferences and permission, installs an
 * answer and runs `refreshAlerts()` on the harness loop until the task finishes. It then compares
 * the recorded requests with the recorded notifications. The fixture starts with a valid token and
 * permission granted, so a test that expects nothing to be posted has to take one of these away or
 * send an answer that is refused.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/config/ServiceConfiguration.h"
#include "core/notifications/AlertsResponse.h"
#include "core/notifications/NotificationContent.h"
#include "support/AppHarness.h"
#include "support/RunningTask.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;
using nlohmann::json;

namespace {

// 43 characters from the URL-safe Base64 alphabet, the one length the poll accepts. The invalid
// variants below are cut from it: dropping the first character gives 42, adding one gives 44.
const std::string token = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abcde";
constexpr std::string_view domain = ServiceConfiguration::preferencesDomain;

// The default webURL lies on the default webOrigin of `answer`, so an unchanged alert is
// acceptable and a test breaks just the field it is about.
json alert(std::string id, std::string webURL = "https://app.example/items/1") {
    return {
        {"id", std::move(id)}, {"title", "Title"}, {"body", "Body"}, {"webURL", std::move(webURL)}};
}

// `webOrigin` is taken as json rather than a string so that a test can send null in its place.
std::string answer(json alerts, json webOrigin = "https://app.example") {
    return json{{"alerts", std::move(alerts)}, {"webOrigin", std::move(webOrigin)}}.dump();
}

class AlertPollTest : public ::testing::Test {
  protected:
    // The trailing newline means that every test which sends a request also relies on the token
    // being trimmed before it goes into the header.
    AlertPollTest() {
        h.attachWindow();
        h.notificationCenter.authorization = AuthorizationStatus::authorized;
        writeToken(token + "\n");
    }

    // Opening the stream truncates the file, so a second call replaces the token. The temporary
    // stream is closed at the end of the statement, which puts the text on disk before a poll
    // reads it.
    void writeToken(const std::string& text) {
        std::filesystem::create_directories(h.configuration->stateDirectory());
        std::ofstream(h.configuration->stateDirectory() / "session-token") << text;
    }

    // One poll against `body` answered with 200.
    void pollWith(const std::string& body) {
        // Captured by value because the handler stays installed after this call and answers later
        // polls too.
        h.session.respond = [body](const HttpRequest&) { return FakeHttpClient::ok(body); };
        poll();
    }

    // Even a poll whose answer is refused must finish without an error and clear its running flag,
    // so these checks hold for good and bad answers alike. The 10 s limit turns a poll that hangs
    // into a failure. A failed ASSERT leaves only this helper, not the calling test.
    void poll() {
        auto running = startTask(h.loop, h.app->polls().refreshAlerts());
        h.loop.runUntil([&] { return running->finished; }, 10s);
        ASSERT_TRUE(running->finished);
        EXPECT_FALSE(running->error);
        EXPECT_FALSE(h.app->polls().alertsRequestRunning());
    }

    // Keeps the order in which the notifications were added, so comparing the result checks order
    // and duplicates as well as membership.
    std::vector<std::string> postedIdentifiers() const {
        std::vector<std::string> identifiers;
        for (const auto& request : h.notificationCenter.added) {
            identifiers.push_back(request.identifier);
        }
        return identifiers;
    }

    AppHarness h;
};

TEST_F(AlertPollTest, AsksForThisRunsAlertsWithTheBearerToken) {
    pollWith(answer(json::array()));
    ASSERT_EQ(h.session.requests.size(), 1u);
    const HttpRequest& request = h.session.requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url,
              "http://127.0.0.1:4790/api/native/alerts?observer=" + h.app->polls().observer());
    EXPECT_EQ(
        request.headers,
        (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + token}}));
    EXPECT_EQ(h.app->polls().observer().size(), 36u);
    EXPECT_TRUE(h.notificationCenter.added.empty());
}

// Six polls, none of which may send anything: 42 characters, 44 characters, 43 with a `+`, 43 with
// a `/`, an empty file and, last, no file at all. The two 43-character texts show that length
// alone is not enough.
TEST_F(AlertPollTest, NoRequestIsSentWithoutAValidToken) {
    for (const std::string& text : {token.substr(1), token + "A", token.substr(1) + "+",
                                    token.substr(1) + "/", std::string()}) {
        writeToken(text);
        poll();
    }
    std::filesystem::remove(h.configuration->stateDirectory() / "session-token");
    poll();
    EXPECT_TRUE(h.session.requests.empty());
}

// Of six alerts three are posted. An empty id, a missing body and a webURL on another origin each
// cost only that one alert, and those after it still go out.
TEST_F(AlertPollTest, PostsEveryAcceptableAlertInOrderAndSkipsEachMalformedOne) {
    json withoutBody = alert("no-body");
    withoutBody.erase("body");
    json emptyId = alert("");
    json withLocalPath = alert("local");
    // `localPath` is optional: "first" is posted without it. Where present it is carried into
    // userInfo, which is checked on the last notification because "local" is sent last.
    withLocalPath["localPath"] = "/?item=1";
    pollWith(answer({alert("first"), emptyId, alert("second"), withoutBody,
                     alert("elsewhere", "https://other.example/items/1"), withLocalPath}));
    EXPECT_EQ(postedIdentifiers(), (std::vector<std::string>{"first", "second", "local"}));
    EXPECT_EQ(h.notificationCenter.added.back().userInfo,
              (std::map<std::string, std::string>{{"webURL", "https://app.example/items/1"},
                                                  {"webOrigin", "https://app.example"},
                                                  {"localPath", "/?item=1"}}));
}

// 51 is the smallest answer that goes over the limit, so only "a50" is dropped; 20000 shows that
// the result stays the same for a very long one.
TEST_F(AlertPollTest, OnePollPostsAtMostTheFirstFiftyAlertsHoweverLongTheAnswer) {
    for (const std::size_t sent : {std::size_t{51}, std::size_t{20000}}) {
        SCOPED_TRACE(sent);
        // Both rounds share one fixture and reuse the same ids, so without this the second
        // comparison would also see the first round's fifty.
        h.notificationCenter.added.clear();
        json alerts = json::array();
        for (std::size_t index = 0; index < sent; ++index) {
            alerts.push_back(alert("a" + std::to_string(index)));
        }
        pollWith(answer(std::move(alerts)));
        std::vector<std::string> expected;
        for (std::size_t index = 0; index < AlertsResponse::maximumAlerts; ++index) {
            expected.push_back("a" + std::to_string(index));
        }
        EXPECT_EQ(postedIdentifiers(), expected);
    }
    // The loop above takes its bound from the constant and would follow any change to it; this
    // line pins the value itself.
    EXPECT_EQ(AlertsResponse::maximumAlerts, 50u);
}

// Both limits are inclusive and counted in bytes. "longest" has exactly 1024 and 8192 and is
// posted uncut, while one byte more in either field drops the alert instead of shortening it.
// "after" shows that even a 3 MiB body does not stop the alerts behind it.
TEST_F(AlertPollTest, AnAlertWithAnOverlongTitleOrBodyIsNotPosted) {
    const auto withText = [](std::string id, std::size_t titleBytes, std::size_t bodyBytes) {
        json made = alert(std::move(id));
        made["title"] = std::string(titleBytes, 't');
        made["body"] = std::string(bodyBytes, 'b');
        return made;
    };
    constexpr std::size_t title = NotificationContent::maximumTitleBytes;
    constexpr std::size_t body = NotificationContent::maximumBodyBytes;
    pollWith(answer({withText("longest", title, body), withText("long-title", title + 1, 1),
                     withText("long-body", 1, body + 1), withText("huge", 1, std::size_t{3} << 20),
                     alert("after")}));
    EXPECT_EQ(postedIdentifiers(), (std::vector<std::string>{"longest", "after"}));
    ASSERT_EQ(h.notificationCenter.added.size(), 2u);
    EXPECT_EQ(h.notificationCenter.added[0].title, std::string(title, 't'));
    EXPECT_EQ(h.notificationCenter.added[0].body, std::string(body, 'b'));
    EXPECT_EQ(title, 1024u);
    EXPECT_EQ(body, 8192u);
}

// Unlike a malformed alert, a malformed answer is refused as a whole: the first body holds a good
// alert "a" beside a string, and not even "a" is posted. Six bodies, one 401 with a good body and
// one refused connection make the 8 requests counted at the end.
TEST_F(AlertPollTest, ARejectedAnswerPostsNothing) {
    for (const std::string& body : {answer({alert("a"), "b"}), answer({alert("a")}, nullptr),
                                    json{{"alerts", {alert("a")}}}.dump(), std::string("[]"),
                                    std::string("{"), answer(json::object())}) {
        pollWith(body);
    }
    h.session.respond = [](const HttpRequest&) {
        return FakeHttpClient::status(401, answer({alert("a")}));
    };
    poll();
    h.session.respond = [](const HttpRequest&) { return FakeHttpClient::refused(); };
    poll();
    EXPECT_EQ(h.session.requests.size(), 8u);
    EXPECT_TRUE(h.notificationCenter.added.empty());
}

// With nothing to post the poll stops before it reads the permission, hence zero status reads.
TEST_F(AlertPollTest, AnEmptyListAsksTheNotificationServerNothing) {
    pollWith(answer(json::array()));
    EXPECT_EQ(h.session.requests.size(), 1u);
    EXPECT_EQ(h.notificationCenter.statusReads, 0);
    EXPECT_TRUE(h.notificationCenter.added.empty());
}

// "a" falls to the missing permission and "b" to the preference alone, since provisional
// permission is enough to post. Once the preference is back on only "c" appears, so dropped alerts
// are not kept for a later poll.
TEST_F(AlertPollTest, WithoutPermissionOrWithAlertsOffTheWholeAnswerIsDropped) {
    h.notificationCenter.authorization = AuthorizationStatus::denied;
    pollWith(answer({alert("a")}));
    h.notificationCenter.authorization = AuthorizationStatus::provisional;
    h.preferences.set(domain, "OrvexNotificationsEnabled", false);
    pollWith(answer({alert("b")}));
    EXPECT_EQ(h.session.requests.size(), 2u) << "the request is still sent every time";
    EXPECT_TRUE(h.notificationCenter.added.empty());

    h.preferences.set(domain, "OrvexNotificationsEnabled", true);
    pollWith(answer({alert("c")}));
    EXPECT_EQ(postedIdentifiers(), (std::vector<std::string>{"c"}));
}

// The first notification is built before `onAdd` changes the preferences and keeps its text and
// sound; the second is built afterwards and gets the placeholder body and no sound. Reading the
// preferences once per poll would make both alike. The title is shown either way.
TEST_F(AlertPollTest, PreferencesAreReadForEachAlertAsItIsBuilt) {
    h.preferences.set(domain, "OrvexNotificationsShowMessageText", true);
    h.notificationCenter.addError = Error("org.freedesktop.DBus.Error", 1, "lost");
    // The user turns message text and sound off while the first notification is being added.
    h.notificationCenter.onAdd = [this](const NotificationRequest&) {
        h.preferences.set(domain, "OrvexNotificationsShowMessageText", false);
        h.preferences.set(domain, "OrvexNotificationsPlaySound", false);
    };
    pollWith(answer({alert("one"), alert("two")}));

    ASSERT_EQ(h.notificationCenter.added.size(), 2u) << "a failure to add does not stop the rest";
    EXPECT_EQ(h.notificationCenter.added[0].body, "Body");
    EXPECT_TRUE(h.notificationCenter.added[0].sound);
    EXPECT_EQ(h.notificationCenter.added[1].title, "Title");
    EXPECT_EQ(h.notificationCenter.added[1].body, "Open Orvex to view this notification.");
    EXPECT_FALSE(h.notificationCenter.added[1].sound);
}

TEST_F(AlertPollTest, APollStillWaitingAbsorbsTheNextOne) {
    auto first = startTask(h.loop, h.app->polls().refreshAlerts());
    // No `respond` handler is installed in this test, so the request stays pending and the first
    // poll is held in the middle until `answerNext`.
    h.loop.runUntilIdle();
    ASSERT_EQ(h.session.pending.size(), 1u);
    EXPECT_TRUE(h.app->polls().alertsRequestRunning());

    auto second = startTask(h.loop, h.app->polls().refreshAlerts());
    h.loop.runUntilIdle();
    // The second task ends at once without a request of its own; it does not wait for the first
    // one's answer.
    EXPECT_TRUE(second->finished);
    EXPECT_EQ(h.session.requests.size(), 1u);

    h.session.answerNext(FakeHttpClient::ok(answer({alert("late")})));
    h.loop.runUntil([&] { return first->finished; }, 10s);
    EXPECT_EQ(postedIdentifiers(), (std::vector<std::string>{"late"}));
    EXPECT_FALSE(h.app->polls().alertsRequestRunning());
}

}  // namespace
