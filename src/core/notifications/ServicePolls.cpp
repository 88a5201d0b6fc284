#include "core/notifications/ServicePolls.h"

#include <utility>

#include "core/runtime/RandomUUID.h"
#include "core/runtime/Spawn.h"

namespace orvex {

ServicePolls::ServicePolls(Ports ports, const ServiceConfiguration& configuration,
                           ServiceListener& listener, NotificationPreferences preferences,
                           TokenSeen tokenSeen)
    : ports_(ports),
      configuration_(configuration),
      listener_(listener),
      preferences_(preferences),
      tokenSeen_(std::move(tokenSeen)),
      observer_(randomUUID()) {}

void ServicePolls::startTimer() {
    // The timer belongs to this object, so no tick can outlive it.
    timer_ = std::make_unique<RepeatingTimer>(ports_.loop, interval, [this] { tick(); });
}

void ServicePolls::stopTimer() {
    if (timer_) {
        timer_->invalidate();
    }
}

void ServicePolls::tick() {
    // Neither poll waits for the other, nor the tick for either; each has its own guard.
    spawn(ports_.loop, refreshBadge());
    spawn(ports_.loop, refreshAlerts());
}

}  // namespace orvex
