#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/notifications/BadgeSignal.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/RandomUUID.h"

namespace orvex {

// The state of the two polls of the service: the timer that ticks them, whether each has a
// request in flight (a tick does not start a second one), what the badge last showed, and the
// observer id the alert poll sends, new for every process.
class ServicePolls {
  public:
    // The timer's interval.
    static constexpr auto interval = std::chrono::seconds(2);

    ServicePolls() : observer_(randomUUID()) {}

    // A random UUID in upper-case text form.
    const std::string& observer() const { return observer_; }

    // Ticks `tick` every interval from now on, until stopped.
    void startTimer(EventLoop& loop, std::function<void()> tick) {
        timer_ = std::make_unique<RepeatingTimer>(loop, interval, std::move(tick));
    }
    void stopTimer() {
        if (timer_) {
            timer_->invalidate();
        }
    }
    // The timer once started, else null.
    const RepeatingTimer* timer() const { return timer_.get(); }

    bool alertsRequestRunning() const { return alertsRequestRunning_; }
    bool badgeRequestRunning() const { return badgeRequestRunning_; }

    // A poll begins: false when that poll has a request in flight, which the new one leaves
    // alone. Each begin that returns true is followed by its end on every way out.
    bool beginAlerts() { return !std::exchange(alertsRequestRunning_, true); }
    void endAlerts() { alertsRequestRunning_ = false; }
    bool beginBadge() { return !std::exchange(badgeRequestRunning_, true); }
    void endBadge() { badgeRequestRunning_ = false; }

    // Whether the badge poll's `count`, read at `now`, is sent to the desktop (BadgeSignal).
    bool shouldSendBadge(std::optional<long long> count, Duration now) {
        return badgeSignal_.shouldSend(count, now);
    }

  private:
    const std::string observer_;
    std::unique_ptr<RepeatingTimer> timer_;
    bool alertsRequestRunning_ = false;
    bool badgeRequestRunning_ = false;
    BadgeSignal badgeSignal_;
};

}  // namespace orvex
