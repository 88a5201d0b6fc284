#include "core/app/OrvexApplication.h"
#include "core/notifications/NotificationCenterCalls.h"
#include "core/notifications/NotificationContent.h"
#include "core/notifications/NotificationPreferences.h"
#include "core/notifications/NotificationStatus.h"
#include "core/platform/Desktop.h"
#include "core/platform/MainWindow.h"
#include "core/platform/WebView.h"
#include "core/runtime/RandomUUID.h"
#include "core/runtime/Spawn.h"

namespace orvex {
namespace {

using Reply = std::pair<std::optional<nlohmann::json>, std::optional<std::string>>;

constexpr std::string_view invalidRequest = "The notification request was invalid.";
constexpr std::string_view notAllowed = "Notifications are not allowed for Orvex.";
constexpr std::string_view notificationsChangedScript =
    "window.dispatchEvent(new CustomEvent('orvex:notifications-changed'))";

Reply failure(std::string_view message) {
    return {std::nullopt, std::string(message)};
}

Reply success(nlohmann::json result) {
    return {std::move(result), std::nullopt};
}

// Every message gets exactly one reply, also when storing a preference fails.
Task<void> answer(OrvexApplication& app, nlohmann::json body, ScriptReply reply) {
    Reply result;
    try {
        auto handling = app.handleNotificationMessage(std::move(body));
        result = co_await handling;
    } catch (const Error& error) {
        result = failure(error.message());
    }
    reply(std::move(result.first), std::move(result.second));
}

}  // namespace

void OrvexApplication::didReceiveScriptMessageWithReply(const ScriptMessage& message,
                                                        ScriptReply reply) {
    if (message.channel != "orvexNotifications" || !message.isMainFrame ||
        message.frameURL.empty() || !isLocal(message.frameURL)) {
        reply(std::nullopt, std::string(invalidRequest));
        return;
    }
    spawn(loop, answer(*this, message.body, std::move(reply)));
}

Task<Reply> OrvexApplication::handleNotificationMessage(nlohmann::json body) {
    if (!body.is_object()) {
        co_return failure(invalidRequest);
    }
    const auto found = body.find("action");
    if (found == body.end() || !found->is_string()) {
        co_return failure(invalidRequest);
    }
    const std::string action = found->get<std::string>();
    NotificationPreferences stored(preferences, defaultsDomain);

    if (action == "status") {
        const nlohmann::json status = co_await notificationStatus();
        co_return success(status);
    }
    if (action == "request") {
        // The answer is not looked at: the status tells the page what the user chose.
        auto asked = NotificationCenterCalls::requestAuthorization(notificationCenter);
        co_await asked;
        if (!stored.isStored("enabled")) {
            stored.write("enabled", true);
        }
        const nlohmann::json status = co_await notificationStatus();
        co_return success(status);
    }
    if (action == "update") {
        for (const auto& row : NotificationPreferences::table) {
            const auto value = body.find(std::string(row.name));
            if (value != body.end() && value->is_boolean()) {
                stored.write(row.name, value->get<bool>());
            }
        }
        const nlohmann::json status = co_await notificationStatus();
        co_return success(status);
    }
    if (action == "test") {
        auto authorization = NotificationCenterCalls::authorizationStatus(notificationCenter);
        if (!NotificationStatus::allowsPosting(co_await authorization)) {
            co_return failure(notAllowed);
        }
        const NotificationContent::Options options{
            .showMessageText = notificationPreference("showMessageText"),
            .playSound = notificationPreference("playSound"),
        };
        // A failure to show the test notification is not the page's to handle.
        auto added = NotificationCenterCalls::add(notificationCenter,
                                                  NotificationContent::test(randomUUID(), options));
        co_await added;
        co_return success({{"ok", true}});
    }
    if (action == "openSystemSettings") {
        desktop.openNotificationSettings();
        co_return success({{"ok", true}});
    }
    co_return failure(invalidRequest);
}

Task<nlohmann::json> OrvexApplication::notificationStatus() {
    auto settings = NotificationCenterCalls::authorizationStatus(notificationCenter);
    const AuthorizationStatus authorization = co_await settings;
    co_return NotificationStatus{
        .authorization = authorization,
        .enabled = notificationPreference("enabled"),
        .playSound = notificationPreference("playSound"),
        .showMessageText = notificationPreference("showMessageText"),
        .daemonAvailable = notificationCenter.serverAvailable(),
    }
        .toJSON();
}

bool OrvexApplication::notificationPreference(std::string_view name) {
    return NotificationPreferences(preferences, defaultsDomain).read(name);
}

void OrvexApplication::applicationDidBecomeActive() {
    // The user may have changed the permission in the desktop's settings meanwhile.
    if (chrome_.window() && chrome_.webView()) {
        chrome_.webView()->evaluateJavaScript(std::string(notificationsChangedScript));
    }
}

}  // namespace orvex
