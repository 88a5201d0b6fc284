#pragma once

#include <map>
#include <string>

namespace orvex {

// What the user did with a delivered notification.
struct NotificationResponse {
    // The notification itself was clicked, not one of its buttons.
    bool isDefaultAction = false;
    // The user info of the notification's request.
    std::map<std::string, std::string> userInfo;
};

}  // namespace orvex
