/*
 * Turns the notification status into the JSON object sent to the page and tells which
 * authorizations permit posting.
 */
#include "core/notifications/NotificationStatus.h"

namespace orvex {

std::string NotificationStatus::authorizationName(AuthorizationStatus status) {
    switch (status) {
        case AuthorizationStatus::notDetermined:
            return "notDetermined";
        case AuthorizationStatus::denied:
            return "denied";
        case AuthorizationStatus::authorized:
            return "authorized";
        case AuthorizationStatus::provisional:
            return "provisional";
        case AuthorizationStatus::ephemeral:
            return "ephemeral";
    }
    // Reached only by a value outside the cases above, since each of them returns.
    return "unavailable";
}

bool NotificationStatus::allowsPosting(AuthorizationStatus status) {
    // An ephemeral authorization has a name above but does not permit posting.
    return status == AuthorizationStatus::authorized || status == AuthorizationStatus::provisional;
}

nlohmann::json NotificationStatus::toJSON() const {
    // Each inner pair starts with a string, so nlohmann::json builds an object here, not an array.
    return {
        {"authorization", authorizationName(authorization)},
        {"enabled", enabled},
        {"playSound", playSound},
        {"showMessageText", showMessageText},
        {"platform", platform},
        {"daemonAvailable", daemonAvailable},
    };
}

}  // namespace orvex
