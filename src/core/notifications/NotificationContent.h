#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/NotificationCenter.h"

namespace orvex {

// The notifications the application posts, built as plain requests: one per acceptable alert
// of the local service, and the test notification the page asks for.
struct NotificationContent {
    static constexpr std::string_view title = "Orvex";
    // Replaces the message text when the user chose not to show it.
    static constexpr std::string_view neutralBody = "Open Orvex to view this notification.";
    static constexpr std::string_view testBody = "Notifications from Orvex are working.";
    static constexpr std::string_view testIdentifierPrefix = "orvex-test-";

    // The longest title and body of an alert that is posted, in bytes. An alert with a
    // longer one is not posted: its text is shown as the service wrote it or not at all.
    static constexpr std::size_t maximumTitleBytes = 1024;
    static constexpr std::size_t maximumBodyBytes = 8192;

    // The preferences in force when a notification is built.
    struct Options {
        bool showMessageText = true;
        bool playSound = true;
    };

    // The notification for one alert, or nothing when the alert is incomplete ("id" a
    // non-empty string; "title", "body" and "webURL" strings), its title or body is longer
    // than the maximum, or its "webURL" does not lie on `webOrigin`. Its "localPath" is kept only
    // when it names the local root page on `origin`.
    static std::optional<NotificationRequest> fromAlert(const nlohmann::json& alert,
                                                        const std::string& webOrigin,
                                                        const std::string& origin, Options options);

    // A new notification every time (`uuid` makes the identifier); clicking it opens the root
    // page of the web interface.
    static NotificationRequest test(const std::string& uuid, Options options);
};

}  // namespace orvex
