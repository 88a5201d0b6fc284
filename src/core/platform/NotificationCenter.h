#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/runtime/Error.h"

namespace orvex {

// The raw values are the platform's status codes; other values read as "unavailable".
enum class AuthorizationStatus : int {
    notDetermined = 0,
    denied = 1,
    authorized = 2,
    provisional = 3,
    ephemeral = 4,
};

struct NotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    bool sound = false;
    std::map<std::string, std::string> userInfo;

    friend bool operator==(const NotificationRequest&, const NotificationRequest&) = default;
};

// The desktop's notification service. Answers arrive on the loop.
class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;

    virtual void getAuthorizationStatus(std::function<void(AuthorizationStatus)> done) = 0;
    // Asks for permission to show alerts with sound and badge; the answer is not reported.
    virtual void requestAuthorization(std::function<void()> done) = 0;
    // Shows `request` now; a request with the identifier of a shown one replaces it.
    virtual void add(NotificationRequest request,
                     std::function<void(std::optional<Error>)> done) = 0;
    // Whether the desktop's notification server answered when it was last asked (asking for
    // the authorization status asks it). Where one is always there, always true.
    virtual bool serverAvailable() const { return true; }
};

}  // namespace orvex
