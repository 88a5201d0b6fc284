#include "platform/linux/dbus/NotifyArguments.h"

#include "core/config/Utf8.h"

namespace orvex {

namespace {

constexpr std::uint8_t normalUrgency = 1;

// D-Bus strings are UTF-8 without NUL characters: a NUL would end the text early, so each
// becomes U+FFFD and the rest of the text is still shown.
std::string busText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : utf8WithReplacement(text)) {
        if (c == '\0') {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

NotifyArguments buildNotifyArguments(const NotificationRequest& request, std::uint32_t replacesId,
                                     std::string_view desktopEntry,
                                     NotificationServerTraits server) {
    NotifyArguments arguments;
    arguments.appName = "Orvex";
    arguments.replacesId = replacesId;
    arguments.appIcon = std::string(desktopEntry);
    arguments.summary = busText(request.title);
    arguments.body = server.bodyMarkup ? escapeNotificationMarkup(busText(request.body))
                                       : busText(request.body);
    arguments.actions = {std::string(defaultNotificationAction), "Open"};
    arguments.hints.emplace("desktop-entry", std::string(desktopEntry));
    arguments.hints.emplace("urgency", normalUrgency);
    if (request.sound) {
        arguments.hints.emplace("sound-name", std::string(notificationSoundName));
    } else {
        arguments.hints.emplace("suppress-sound", true);
    }
    return arguments;
}

std::string escapeNotificationMarkup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

AuthorizationStatus authorizationFromServer(bool serverAnswers) {
    return serverAnswers ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
}

}  // namespace orvex
