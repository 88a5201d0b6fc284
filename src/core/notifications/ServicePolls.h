#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/notifications/BadgeSignal.h"
#include "core/notifications/NotificationPreferences.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"

namespace orvex {

class Desktop;
class HttpClient;
class NotificationCenter;
class ServiceConfiguration;
class ServiceListener;

// The two polls of the service and their state: the timer that ticks them, whether each has a
// request in flight (a tick does not start a second one), what the badge last showed, and the
// observer id the alert poll sends, new for every process. The badge poll puts the service's
// count on the desktop; the alert poll posts the service's alerts as notifications, as the
// notification preferences allow.
class ServicePolls {
  public:
    // The timer's interval.
    static constexpr auto interval = std::chrono::seconds(2);

    struct Ports {
        EventLoop& loop;
        HttpClient& session;
        NotificationCenter& notificationCenter;
        Desktop& desktop;
    };

    // Called with the session token of each alert poll that proved the service to be what
    // listens on its port.
    using TokenSeen = std::function<void(const std::string&)>;

    // `configuration` names the service's origin and state directory; `listener` tells
    // whether the service is what listens on its port. Both must outlive the polls, as must
    // the ports.
    ServicePolls(Ports ports, const ServiceConfiguration& configuration,
                 ServiceListener& listener, NotificationPreferences preferences,
                 TokenSeen tokenSeen = {});

    // A random UUID in upper-case text form.
    const std::string& observer() const { return observer_; }

    // Ticks the polls every interval from now on, until stopped.
    void startTimer();
    void stopTimer();
    // The timer once started, else null.
    const RepeatingTimer* timer() const { return timer_.get(); }
    // One tick of the timer: each poll starts unless it has a request in flight; neither
    // waits for the other.
    void tick();

    bool alertsRequestRunning() const { return alertsRequestRunning_; }
    bool badgeRequestRunning() const { return badgeRequestRunning_; }
    // The count the last badge poll read; nothing when it read none.
    std::optional<long long> badgeCount() const { return badgeCount_; }

    // Asks the service for new alerts and posts them. Never throws.
    Task<void> refreshAlerts();
    // Asks the service for its badge count and shows it. Never throws.
    Task<void> refreshBadge();

  private:
    class AlertsInFlight;

    Ports ports_;
    const ServiceConfiguration& configuration_;
    ServiceListener& listener_;
    NotificationPreferences preferences_;
    TokenSeen tokenSeen_;
    const std::string observer_;
    std::unique_ptr<RepeatingTimer> timer_;
    bool alertsRequestRunning_ = false;
    bool badgeRequestRunning_ = false;
    BadgeSignal badgeSignal_;
    std::optional<long long> badgeCount_;
};

}  // namespace orvex
