/*
 * Sends script messages to the application as the web page would and checks the replies and side
 * effects. A message passes the sender check first, then its `action` selects status, update,
 * request, test or openSystemSettings. The actions work on stored preferences, the fake
 * notification center and the fake desktop, and each message is answered exactly once with a
 * result or an error. The last tests cover the opposite direction, an event dispatched to the
 * page, and run the page's own bootstrap script in Node.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "core/config/ServiceConfiguration.h"
#include "support/AppHarness.h"
#include "support/RunningTask.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;
using nlohmann::json;

namespace {

// The page address the bridge accepts. Host and port must both match, as the refused senders below
// show.
const std::string origin = "http://127.0.0.1:4790/";
// Shared by refused senders and malformed bodies, so the page cannot tell from the text which of
// the two it was.
constexpr const char* invalid = "The notification request was invalid.";
constexpr std::string_view domain = ServiceConfiguration::preferencesDomain;

// Holds both arguments of the reply callback, so a comparison also proves that the other one was
// empty.
struct Reply {
    std::optional<json> result;
    std::optional<std::string> error;
    friend bool operator==(const Reply&, const Reply&) = default;
};

// GoogleTest finds this through the namespace of `Reply`, so it has to stay beside the type. It
// makes a failed comparison print the JSON and the error text.
void PrintTo(const Reply& reply, std::ostream* out) {
    *out << (reply.result ? reply.result->dump() : "no result") << " / "
         << reply.error.value_or("no error");
}

// The complete reply expected from status, update and request. The defaults describe a fresh
// profile, where each of the three preferences counts as on, so tests name only what differs.
json status(const char* authorization, bool enabled = true, bool playSound = true,
            bool showMessageText = true) {
    return {{"authorization", authorization},     {"enabled", enabled},  {"playSound", playSound},
            {"showMessageText", showMessageText}, {"platform", "linux"}, {"daemonAvailable", true}};
}

class NotificationBridgeTest : public ::testing::Test {
  protected:
    NotificationBridgeTest() { h.attachWindow(); }

    // Posts `body` as the page's main frame would and runs until the reply.
    std::vector<Reply> post(json body, bool isMainFrame = true, std::string frameURL = origin,
                            std::string channel = "orvexNotifications") {
        // The callback appends here on each call, so a second reply would show as a second entry.
        // It refers to this local list, which is why the loop runs until idle before the list is
        // returned.
        std::vector<Reply> replies;
        h.app->didReceiveScriptMessageWithReply(
            {std::move(channel), std::move(body), isMainFrame, std::move(frameURL)},
            [&replies](std::optional<json> result, std::optional<std::string> error) {
                replies.push_back({std::move(result), std::move(error)});
            });
        h.loop.runUntilIdle();
        return replies;
    }

    Reply call(json body) {
        auto replies = post(std::move(body));
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A missing reply therefore becomes an empty `Reply` below instead of a read from
        // an empty vector.
        EXPECT_EQ(replies.size(), 1u) << "every message has exactly one reply";
        return replies.empty() ? Reply{} : replies.front();
    }

    std::optional<PropertyList> stored(std::string_view key) {
        return h.preferences.value(domain, key);
    }

    AppHarness h;
};

TEST_F(NotificationBridgeTest, AMessageFromAnyOtherSenderIsRefusedAtOnceAndDoesNothing) {
    const json body = {{"action", "update"}, {"enabled", false}};
    const Reply refused{std::nullopt, invalid};
    struct Sender {
        bool isMainFrame;
        std::string frameURL;
        std::string channel;
    };
    for (const Sender& sender :
         {Sender{false, origin, "orvexNotifications"},
          Sender{true, "http://127.0.0.1:4791/", "orvexNotifications"},
          Sender{true, "http://localhost:4790/", "orvexNotifications"},
          Sender{true, "https://evil.example/", "orvexNotifications"},
          Sender{true, "", "orvexNotifications"}, Sender{true, origin, "orvexSession"}}) {
        // Written out instead of using `post`, which runs the loop: the refusal has to be there
        // before the loop turns at all. The loop runs afterwards only to show that no second reply
        // follows.
        std::vector<Reply> replies;
        h.app->didReceiveScriptMessageWithReply(
            {sender.channel, body, sender.isMainFrame, sender.frameURL},
            [&](std::optional<json> result, std::optional<std::string> error) {
                replies.push_back({std::move(result), std::move(error)});
            });
        EXPECT_EQ(replies, std::vector<Reply>{refused}) << sender.frameURL << " " << sender.channel;
        h.loop.runUntilIdle();
        EXPECT_EQ(replies.size(), 1u);
    }
    EXPECT_TRUE(h.preferences.writes.empty());
    EXPECT_EQ(h.notificationCenter.statusReads, 0);
}

// The key and the value are both case-sensitive, so "STATUS" and "Action" fail just like a number,
// a null or an unknown name.
TEST_F(NotificationBridgeTest, AMalformedOrUnknownActionIsInvalid) {
    for (const json& body :
         {json("status"), json::array({"status"}), json(nullptr), json::object(),
          json{{"action", 1}}, json{{"action", nullptr}}, json{{"action", "STATUS"}},
          json{{"action", "delete"}}, json{{"Action", "status"}}}) {
        EXPECT_EQ(call(body), (Reply{std::nullopt, invalid})) << body.dump();
    }
}

// The defaults are applied while reading. Asking for the status must not store them, since a later
// request needs to tell "never set" from "set to true".
TEST_F(NotificationBridgeTest, StatusReportsEveryPreferenceAsOnWhenNothingIsStored) {
    h.notificationCenter.authorization = AuthorizationStatus::authorized;
    EXPECT_EQ(call({{"action", "status"}}), (Reply{status("authorized"), std::nullopt}));
    EXPECT_TRUE(h.preferences.writes.empty());
}

// Availability is reported beside the authorization and is not remembered between calls: the
// second status sees the server without any other step.
TEST_F(NotificationBridgeTest, StatusSaysSoWhenNoNotificationServerAnswers) {
    h.notificationCenter.authorization = AuthorizationStatus::denied;
    h.notificationCenter.available = false;
    auto expected = status("denied");
    expected["daemonAvailable"] = false;
    EXPECT_EQ(call({{"action", "status"}}), (Reply{expected, std::nullopt}));

    // A server that comes later is seen at the next status request.
    h.notificationCenter.authorization = AuthorizationStatus::authorized;
    h.notificationCenter.available = true;
    EXPECT_EQ(call({{"action", "status"}}), (Reply{status("authorized"), std::nullopt}));
}

// Only a JSON boolean is stored. The text "no" and the number 0 are skipped without an error, and
// the call still answers with the current status, so the write count stays at 1. The fields of an
// update are independent, and those left out keep their stored value.
TEST_F(NotificationBridgeTest, UpdateStoresOnlyTheBooleansItIsGiven) {
    h.notificationCenter.authorization = AuthorizationStatus::denied;
    EXPECT_EQ(call({{"action", "update"}, {"playSound", false}}),
              (Reply{status("denied", true, false, true), std::nullopt}));
    ASSERT_EQ(h.preferences.writes.size(), 1u);
    EXPECT_EQ(h.preferences.writes[0].key, "OrvexNotificationsPlaySound");
    EXPECT_EQ(h.preferences.writes[0].value, PropertyList(false));

    EXPECT_EQ(call({{"action", "update"}, {"enabled", "no"}, {"showMessageText", 0}}),
              (Reply{status("denied", true, false, true), std::nullopt}));
    EXPECT_EQ(h.preferences.writes.size(), 1u);

    call({{"action", "update"}, {"enabled", false}, {"showMessageText", false}});
    EXPECT_EQ(stored("OrvexNotificationsEnabled"), PropertyList(false));
    EXPECT_EQ(stored("OrvexNotificationsShowMessageText"), PropertyList(false));
    EXPECT_EQ(call({{"action", "status"}}).result, status("denied", false, false, false));
}

// Asking for permission turns notifications on for a user who never chose, whatever the outcome:
// here it is denied and true is stored all the same. An earlier "off" survives even when
// permission is granted.
TEST_F(NotificationBridgeTest, RequestStoresEnabledOnlyWhenNothingIsStored) {
    h.notificationCenter.authorizationAfterRequest = AuthorizationStatus::denied;
    EXPECT_EQ(call({{"action", "request"}}), (Reply{status("denied"), std::nullopt}));
    EXPECT_EQ(h.notificationCenter.authorizationRequests, 1);
    EXPECT_EQ(stored("OrvexNotificationsEnabled"), PropertyList(true));

    h.preferences.set(domain, "OrvexNotificationsEnabled", false);
    // Drops the write made by the first request, so the check below sees only what the second one
    // does.
    h.preferences.writes.clear();
    h.notificationCenter.authorizationAfterRequest = AuthorizationStatus::authorized;
    EXPECT_EQ(call({{"action", "request"}}), (Reply{status("authorized", false), std::nullopt}));
    EXPECT_TRUE(h.preferences.writes.empty());
    EXPECT_EQ(stored("OrvexNotificationsEnabled"), PropertyList(false));
}

// The test action depends on the permission alone. Not determined, denied, ephemeral and the raw
// value 9 are all refused with the same message, so only the two accepted states let it through.
TEST_F(NotificationBridgeTest, TestPostsOnlyWhenAuthorizedOrProvisional) {
    for (const auto authorization :
         {AuthorizationStatus::notDetermined, AuthorizationStatus::denied,
          AuthorizationStatus::ephemeral, static_cast<AuthorizationStatus>(9)}) {
        h.notificationCenter.authorization = authorization;
        EXPECT_EQ(call({{"action", "test"}}),
                  (Reply{std::nullopt, "Notifications are not allowed for Orvex."}));
    }
    EXPECT_TRUE(h.notificationCenter.added.empty());

    h.notificationCenter.authorization = AuthorizationStatus::provisional;
    // Set to false to show that this preference, which stops polled alerts, has no say here.
    h.preferences.set(domain, "OrvexNotificationsEnabled", false);
    EXPECT_EQ(call({{"action", "test"}}), (Reply{json{{"ok", true}}, std::nullopt}));
    h.notificationCenter.authorization = AuthorizationStatus::authorized;
    // The failed add does not reach the page: the reply is still ok, so it confirms that the
    // notification was handed over, not that it was shown.
    h.notificationCenter.addError = Error("org.freedesktop.DBus.Error", 1, "no server");
    h.preferences.set(domain, "OrvexNotificationsShowMessageText", false);
    h.preferences.set(domain, "OrvexNotificationsPlaySound", false);
    EXPECT_EQ(call({{"action", "test"}}), (Reply{json{{"ok", true}}, std::nullopt}));

    const auto& added = h.notificationCenter.added;
    ASSERT_EQ(added.size(), 2u) << "\"enabled\" off does not stop the test notification";
    EXPECT_EQ(added[0].body, "Notifications from Orvex are working.");
    EXPECT_TRUE(added[0].sound);
    // Message text and sound preferences do apply to the test notification: with text off it
    // carries the same placeholder body as an alert.
    EXPECT_EQ(added[1].body, "Open Orvex to view this notification.");
    EXPECT_FALSE(added[1].sound);
    std::set<std::string> identifiers;
    for (const auto& request : added) {
        EXPECT_EQ(request.title, "Orvex");
        EXPECT_EQ(request.userInfo, (std::map<std::string, std::string>{{"localPath", "/"}}));
        // "orvex-test-" has 11 characters and the identifier after it 36. The ASSERT stops the
        // test before `substr(11)` is applied to a shorter string, which could throw.
        ASSERT_EQ(request.identifier.size(), 11u + 36u);
        EXPECT_TRUE(request.identifier.starts_with("orvex-test-"));
        for (const char c : request.identifier.substr(11)) {
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-')
                << request.identifier;
        }
        identifiers.insert(request.identifier);
    }
    // The set drops duplicates, so two entries prove that each test notification gets an
    // identifier of its own.
    EXPECT_EQ(identifiers.size(), 2u);
}

TEST_F(NotificationBridgeTest, OpenSystemSettingsOpensTheDesktopsNotificationSettings) {
    EXPECT_EQ(call({{"action", "openSystemSettings"}}), (Reply{json{{"ok", true}}, std::nullopt}));
    EXPECT_EQ(h.desktop.notificationSettingsOpened, 1);
}

// The status message is sent first and answered last, because the settings reply does not queue
// behind it. Code that handles replies must match them to their own message and not to the order
// of sending.
TEST_F(NotificationBridgeTest, RepliesOfMessagesInFlightMayArriveInAnyOrder) {
    std::vector<std::string> order;
    const auto record = [&order](std::string name) {
        // Keeps `name` by value, since it is a parameter of `record` and is gone by the time the
        // reply arrives.
        return [&order, name](std::optional<json>, std::optional<std::string>) {
            order.push_back(name);
        };
    };
    h.app->didReceiveScriptMessageWithReply(
        {"orvexNotifications", {{"action", "status"}}, true, origin}, record("status"));
    h.app->didReceiveScriptMessageWithReply(
        {"orvexNotifications", {{"action", "openSystemSettings"}}, true, origin},
        record("settings"));
    h.loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"settings", "status"}));
}

// Stored values of another type are converted, not replaced by the default of "on": 0 and an empty
// array read as off, "YES" as on. That is looser than an update, which accepts booleans only.
// `preference` takes the short name used by the page, while the store uses the long key.
TEST_F(NotificationBridgeTest, AStoredNonBooleanReadsByItsValue) {
    h.preferences.set(domain, "OrvexNotificationsEnabled", 0);
    h.preferences.set(domain, "OrvexNotificationsPlaySound", "YES");
    h.preferences.set(domain, "OrvexNotificationsShowMessageText", PropertyList::Array{});
    EXPECT_FALSE(h.app->notifications().preference("enabled"));
    EXPECT_TRUE(h.app->notifications().preference("playSound"));
    EXPECT_FALSE(h.app->notifications().preference("showMessageText"));
}

TEST_F(NotificationBridgeTest, BecomingActiveTellsThePageToReadTheStatusAgain) {
    // Hidden on purpose: the event must reach the page even when the window is not showing.
    h.interfaceBuilder.window->visible = false;
    h.app->applicationDidBecomeActive();
    EXPECT_EQ(h.interfaceBuilder.webView->evaluated,
              (std::vector<std::string>{
                  "window.dispatchEvent(new CustomEvent('orvex:notifications-changed'))"}));
}

// Uses a bare harness without `attachWindow()`, so there is no page to notify, and becoming active
// must leave no trace.
TEST(NotificationBridgeBeforeLaunch, BecomingActiveDispatchesNothing) {
    AppHarness h;
    h.app->applicationDidBecomeActive();
    EXPECT_TRUE(h.trace.events.empty());
}

// The page's side of the bridge: what the bootstrap script posts for a call, run in Node.
std::optional<json> postedByPage(const std::string& callArguments) {
    // Builds a page with just enough of `window` and `document` for the bootstrap script, with a
    // `postMessage` that prints the message as JSON. `callArguments` is pasted in as JavaScript
    // source, so strings need their own quotes. The directory object lives until the function
    // returns, which keeps the script in place while Node runs it.
    TemporaryDirectory directory;
    const auto script = directory.path() / "page.js";
    std::ofstream(script) << "const window = { webkit: { messageHandlers: { orvexNotifications: {"
                             " postMessage: (m) => { console.log(JSON.stringify(m)); } } } } };\n"
                             "const document = { documentElement: { dataset: {} } };\n"
                          << OrvexApplication::bootstrapScript("linux") << "\n"
                          << "window.orvexNotifications.call(" << callArguments << ");\n";
    // A null result means that the pipe could not be opened. When Node itself is missing the shell
    // still starts, and the failure shows only in the exit status read by `pclose`.
    FILE* node = ::popen(("node " + script.string() + " 2>/dev/null").c_str(), "r");
    if (node == nullptr) {
        return std::nullopt;
    }
    std::string output;
    std::array<char, 256> buffer{};
    // Each read takes at most 255 characters, so a longer message arrives in pieces and is joined
    // here.
    while (std::fgets(buffer.data(), buffer.size(), node) != nullptr) {
        output += buffer.data();
    }
    if (::pclose(node) != 0) {
        return std::nullopt;
    }
    // With exceptions turned off, output that is not a single JSON value gives a discarded json
    // rather than a throw, and the caller's comparison fails on it.
    return json::parse(output, nullptr, false);
}

// The extras are merged over the first argument, so 'status' with an extra action of 'test' is
// posted as "test". The bridge then acts on what was posted: the reply is ok and one notification
// is added, where a status call would return the report and add none.
TEST_F(NotificationBridgeTest, AnActionInThePagesExtrasReplacesTheFirstArgument) {
    const auto posted = postedByPage("'status', { action: 'test', note: 1 }");
    ASSERT_TRUE(posted) << "the page script runs in Node";
    EXPECT_EQ(*posted, (json{{"action", "test"}, {"note", 1}}));

    h.notificationCenter.authorization = AuthorizationStatus::authorized;
    EXPECT_EQ(call(*posted), (Reply{json{{"ok", true}}, std::nullopt}));
    EXPECT_EQ(h.notificationCenter.added.size(), 1u) << "the test action ran, not the status";

    // Extras that are not an object are ignored. Spreading the string would have added a numbered
    // key for each of its characters.
    EXPECT_EQ(postedByPage("'status', 'not an object'"), (json{{"action", "status"}}));
}

}  // namespace
