/*
 * Serves the notification requests that the web page sends. A message is first checked for its
 * origin, then handled in a spawned coroutine whose result or error becomes the reply. The actions
 * work on the stored preferences and the notification center, and those that may change the status
 * answer with a freshly read one, so the page sees what is in force and not what it asked for.
 */
#include "core/notifications/NotificationBridge.h"

#include "core/config/ServiceConfiguration.h"
#include "core/notifications/NotificationCenterCalls.h"
#include "core/notifications/NotificationContent.h"
#include "core/notifications/NotificationPreferences.h"
#include "core/notifications/NotificationStatus.h"
#include "core/platform/Desktop.h"
#include "core/runtime/RandomUUID.h"
#include "core/runtime/Spawn.h"
#include "core/shared/UrlPredicates.h"

namespace orvex {
namespace {

using Reply = NotificationBridge::Reply;

constexpr std::string_view invalidRequest = "The notification request was invalid.";
constexpr std::string_view notAllowed = "Notifications are not allowed for Orvex.";

// A Reply carries a result or an error message, never both; these two helpers keep to that.
Reply failure(std::string_view message) {
    return {std::nullopt, std::string(message)};
}

Reply success(nlohmann::json result) {
    return {std::move(result), std::nullopt};
}

// Every message gets exactly one reply, also when storing a preference fails.
Task<void> answer(NotificationBridge& bridge, nlohmann::json body, ScriptReply reply) {
    Reply result;
    try {
        auto handling = bridge.handleNotificationMessage(std::move(body));
        result = co_await handling;
    } catch (const Error& error) {
        result = failure(error.message());
    }
    reply(std::move(result.first), std::move(result.second));
}

}  // namespace

NotificationBridge::NotificationBridge(Ports ports, const ServiceConfiguration& configuration,
                                       NotificationPreferences preferences)
    : ports_(ports), configuration_(configuration), preferences_(preferences) {}

void NotificationBridge::didReceiveScriptMessageWithReply(const ScriptMessage& message,
                                                          ScriptReply reply) {
    // All conditions must hold: the expected channel, the main frame and a non-empty address that
    // is local to the service's origin. An embedded frame is refused even when it shows a local
    // page. The refusal is sent at once, without starting a coroutine.
    if (message.channel != "orvexNotifications" || !message.isMainFrame ||
        message.frameURL.empty() || !isLocal(message.frameURL, configuration_.origin())) {
        reply(std::nullopt, std::string(invalidRequest));
        return;
    }
    // The body is copied because the message is only borrowed for this call, while the coroutine
    // may outlast it. The bridge itself is passed by reference and must outlive the spawned task.
    spawn(ports_.loop, answer(*this, message.body, std::move(reply)));
}

// Takes the body by value so that it stays alive while the coroutine is suspended. An unusable
// message is answered with a failure, not an exception.
Task<Reply> NotificationBridge::handleNotificationMessage(nlohmann::json body) {
    if (!body.is_object()) {
        co_return failure(invalidRequest);
    }
    const auto found = body.find("action");
    if (found == body.end() || !found->is_string()) {
        co_return failure(invalidRequest);
    }
    const std::string action = found->get<std::string>();
    NotificationPreferences& stored = preferences_;

    if (action == "status") {
        auto reading = notificationStatus();
        const nlohmann::json status = co_await reading;
        co_return success(status);
    }
    if (action == "request") {
        // The answer is not looked at: the status tells the page what the user chose.
        auto asked = NotificationCenterCalls::requestAuthorization(ports_.notificationCenter);
        co_await asked;
        // Asking turns notifications on only if no choice is stored yet. A stored false stays
        // false, so a repeated request does not override a user who switched them off.
        if (!stored.isStored("enabled")) {
            stored.write("enabled", true);
        }
        auto reading = notificationStatus();
        const nlohmann::json status = co_await reading;
        co_return success(status);
    }
    if (action == "update") {
        // Goes through the known preferences, not the message's keys, so unknown keys are ignored.
        // A missing or non-boolean value leaves that preference as it was, which lets the page
        // send only what changed.
        for (const auto& row : NotificationPreferences::table) {
            const auto value = body.find(std::string(row.name));
            if (value != body.end() && value->is_boolean()) {
                stored.write(row.name, value->get<bool>());
            }
        }
        auto reading = notificationStatus();
        const nlohmann::json status = co_await reading;
        co_return success(status);
    }
    if (action == "test") {
        auto authorization =
            NotificationCenterCalls::authorizationStatus(ports_.notificationCenter);
        // Only the system's permission is checked, not the "enabled" preference, so a test can be
        // shown while alerts are switched off. refreshAlerts requires both.
        if (!NotificationStatus::allowsPosting(co_await authorization)) {
            co_return failure(notAllowed);
        }
        const NotificationContent::Options options{
            .showMessageText = preferences_.read("showMessageText"),
            .playSound = preferences_.read("playSound"),
        };
        // A failure to show the test notification is not the page's to handle.
        auto added = NotificationCenterCalls::add(ports_.notificationCenter,
                                                  NotificationContent::test(randomUUID(), options));
        co_await added;
        // The nested braces build the object {"ok": true}, not an array.
        co_return success({{"ok", true}});
    }
    if (action == "openSystemSettings") {
        ports_.desktop.openNotificationSettings();
        co_return success({{"ok", true}});
    }
    // Reached by any action name not matched above.
    co_return failure(invalidRequest);
}

// The preferences are read after the wait for the authorization, so a change made during that wait
// is included.
Task<nlohmann::json> NotificationBridge::notificationStatus() {
    auto settings = NotificationCenterCalls::authorizationStatus(ports_.notificationCenter);
    const AuthorizationStatus authorization = co_await settings;
    co_return NotificationStatus{
        .authorization = authorization,
        .enabled = preferences_.read("enabled"),
        .playSound = preferences_.read("playSound"),
        .showMessageText = preferences_.read("showMessageText"),
        .daemonAvailable = ports_.notificationCenter.serverAvailable(),
    }
        .toJSON();
}

// Read at each call, so a changed sound preference applies from the next notification on.
NotificationPresentation NotificationBridge::presentation() const {
    return preferences_.read("playSound") ? NotificationPresentation::bannerAndSound
                                          : NotificationPresentation::banner;
}

}  // namespace orvex
