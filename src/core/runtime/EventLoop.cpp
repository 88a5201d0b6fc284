#include "core/runtime/EventLoop.h"

#include <utility>

namespace orvex {

void EventLoop::destroyDetachedTasks() {
    // One at a time: ending one task may end another, which then leaves the set by itself.
    while (!detached_.empty()) {
        void* const frame = *detached_.begin();
        detached_.erase(detached_.begin());
        std::coroutine_handle<>::from_address(frame).destroy();
    }
}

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
