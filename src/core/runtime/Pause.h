#pragma once

#include <coroutine>

#include "core/runtime/EventLoop.h"

namespace orvex {

// `co_await Pause(loop, 100ms)` suspends the calling task for `span` of the loop's time
// without blocking the loop.
class Pause {
public:
    Pause(EventLoop& loop, Duration span) : loop_(loop), span_(span) {}
    // A task destroyed during its pause must not be resumed by the timer.
    ~Pause() { loop_.cancel(timer_); }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> task) {
        timer_ = loop_.schedule(span_, [task] { task.resume(); });
    }
    void await_resume() const noexcept {}

private:
    EventLoop& loop_;
    Duration span_;
    EventLoop::TimerId timer_ = 0;
};

}  // namespace orvex
