#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/platform/NotificationCenter.h"

namespace orvex {

// The status object the page receives from the notification bridge.
struct NotificationStatus {
    // What "platform" reports: the system the program runs on.
    static constexpr std::string_view platform = "linux";

    AuthorizationStatus authorization = AuthorizationStatus::notDetermined;
    bool enabled = true;
    bool playSound = true;
    bool showMessageText = true;
    // Whether a notification server answers: without one the desktop shows nothing at all.
    bool daemonAvailable = true;

    // "notDetermined", "denied", "authorized", "provisional", "ephemeral", or "unavailable"
    // for a status the platform added later.
    static std::string authorizationName(AuthorizationStatus status);
    // Whether alerts may be posted: authorized or provisional.
    static bool allowsPosting(AuthorizationStatus status);

    // Exactly the six keys the page reads.
    nlohmann::json toJSON() const;
};

}  // namespace orvex
