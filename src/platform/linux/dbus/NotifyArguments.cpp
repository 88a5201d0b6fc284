/*
 * Turns a notification request into the plain argument set of one Notify call, and supplies the
 * markup escaping and the authorization answer that go with it, with no bus traffic and no state
 * of its own.
 */
#include "platform/linux/dbus/NotifyArguments.h"

#include "core/runtime/Utf8.h"

namespace orvex {

namespace {

constexpr std::uint8_t normalUrgency = 1;

}  // namespace

NotifyArguments buildNotifyArguments(const NotificationRequest& request, std::uint32_t replacesId,
                                     std::string_view desktopEntry,
                                     NotificationServerTraits server) {
    // D-Bus strings are UTF-8 without NUL, which the repair guarantees: a NUL would end the
    // text early, so the rest of the text is still shown.
    NotifyArguments arguments;
    arguments.appName = "Orvex";
    arguments.replacesId = replacesId;
    arguments.appIcon = std::string(desktopEntry);
    arguments.summary = utf8WithReplacement(request.title);
    // Repaired first, escaped second. The title above is never escaped, since only the body can be
    // read as markup.
    arguments.body = server.bodyMarkup ? escapeNotificationMarkup(utf8WithReplacement(request.body))
                                       : utf8WithReplacement(request.body);
    // One flat list, key before label, so it must keep an even length.
    arguments.actions = {std::string(defaultNotificationAction), "Open"};
    arguments.hints.emplace("desktop-entry", std::string(desktopEntry));
    // The constant's type picks the byte alternative of Hint, which servers expect for urgency.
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
        // One pass over the input, so the '&' of an inserted entity is not escaped again: "a<b"
        // becomes "a&lt;b". Bytes of multi-byte UTF-8 characters never equal these ASCII
        // characters.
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
