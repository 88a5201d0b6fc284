#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/platform/NotificationCenter.h"

namespace orvex {

// The arguments of org.freedesktop.Notifications.Notify, signature (susssasa{sv}i), as plain
// data so that what reaches the notification server can be checked without a bus.
struct NotifyArguments {
    // The hint types servers read: booleans, bytes (urgency) and strings.
    using Hint = std::variant<bool, std::uint8_t, std::string>;

    std::string appName;
    std::uint32_t replacesId = 0;
    std::string appIcon;
    std::string summary;
    std::string body;
    // Pairs of action key and label.
    std::vector<std::string> actions;
    std::map<std::string, Hint> hints;
    // -1: the server's default time-out.
    std::int32_t expireTimeout = -1;

    friend bool operator==(const NotifyArguments&, const NotifyArguments&) = default;
};

// What the notification server offers, read once from GetCapabilities.
struct NotificationServerTraits {
    // The server reads the body as markup, so text must be escaped to show as written.
    bool bodyMarkup = false;
};

// The action key servers send back in ActionInvoked when the notification itself is clicked.
inline constexpr std::string_view defaultNotificationAction = "default";
// The sound the desktop's sound theme plays for an arriving message.
inline constexpr std::string_view notificationSoundName = "message-new-instant";

// Builds the Notify call for `request`. `replacesId` is the server's id of the notification
// shown earlier under the same identifier (0 for none); `desktopEntry` names the
// application's desktop entry, without ".desktop".
NotifyArguments buildNotifyArguments(const NotificationRequest& request, std::uint32_t replacesId,
                                     std::string_view desktopEntry,
                                     NotificationServerTraits server);

// Escapes the characters that notification markup gives a meaning (& < > ' ").
std::string escapeNotificationMarkup(std::string_view text);

// The notification's authorization as the core sees it. Freedesktop notifications have no
// per-application permission: when a notification server answers on the session bus,
// notifications are shown; when none does, they cannot be, and no prompt could change that.
AuthorizationStatus authorizationFromServer(bool serverAnswers);

}  // namespace orvex
