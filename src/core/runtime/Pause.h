#pragma once

#include <coroutine>

#include "core/runtime/EventLoop.h"

namespace orvex {

// `co_await Pause(loop, 100ms)` suspends the calling task for `span` of the loop's time
// without blocking the loop.
class Pause {
public:
    Pause(EventLoop& loop, Duration span) : loop_(loop), span_(span) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> task) {
        loop_.schedule(span_, [task] { task.resume(); });
    }
    void await_resume() const noexcept {}

private:
    EventLoop& loop_;
    Duration span_;
};

}  // namespace orvex
