#include "core/runtime/EventLoop.h"

#include <utility>

namespace orvex {

RepeatingTimer::RepeatingTimer(EventLoop& loop, Duration interval, std::function<void()> tick)
    : loop_(loop), interval_(interval), tick_(std::move(tick)) {
    arm();
}

void RepeatingTimer::invalidate() {
    if (!valid_) {
        return;
    }
    valid_ = false;
    loop_.cancel(pending_);
}

void RepeatingTimer::arm() {
    pending_ = loop_.schedule(interval_, [this] {
        // Re-arm first, so a tick that invalidates the timer cancels the next one.
        arm();
        tick_();
    });
}

}  // namespace orvex
