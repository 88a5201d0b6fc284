#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/notifications/NotificationPreferences.h"
#include "core/platform/NotificationPresentation.h"
#include "core/platform/ScriptMessage.h"
#include "core/platform/ScriptReply.h"
#include "core/runtime/Task.h"

namespace orvex {

class Desktop;
class EventLoop;
class NotificationCenter;
class ServiceConfiguration;

// The page's "orvexNotifications" channel: the notification permission, the three
// preferences and a test notification, each message answered once; and how a notification
// that arrives while Orvex is in front is presented.
class NotificationBridge {
  public:
    struct Ports {
        EventLoop& loop;
        NotificationCenter& notificationCenter;
        Desktop& desktop;
    };
    // The result object or nothing, and the error message or nothing.
    using Reply = std::pair<std::optional<nlohmann::json>, std::optional<std::string>>;

    // `configuration` names the service's origin, the only one whose main frame may speak;
    // it must outlive the bridge, as must the ports.
    NotificationBridge(Ports ports, const ServiceConfiguration& configuration,
                       NotificationPreferences preferences);

    // A message of the channel; `reply` is called exactly once.
    void didReceiveScriptMessageWithReply(const ScriptMessage& message, ScriptReply reply);
    Task<Reply> handleNotificationMessage(nlohmann::json body);
    Task<nlohmann::json> notificationStatus();
    bool preference(std::string_view name) const { return preferences_.read(name); }
    NotificationPresentation presentation() const;

  private:
    Ports ports_;
    const ServiceConfiguration& configuration_;
    NotificationPreferences preferences_;
};

}  // namespace orvex
