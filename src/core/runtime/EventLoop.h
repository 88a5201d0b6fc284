#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <unordered_set>

namespace orvex {

using Duration = std::chrono::nanoseconds;

// The main loop, as the core sees it. Everything of the application runs on it; the core
// reads the time and waits only through it, so tests can drive it with a virtual clock.
class EventLoop {
public:
    using TimerId = std::uint64_t;

    virtual ~EventLoop() = default;

    // Monotonic time since an arbitrary start.
    virtual Duration now() const = 0;
    // Runs `work` on the loop after `delay` (zero: as soon as the loop is idle). Work
    // scheduled for the same moment runs in the order it was scheduled.
    virtual TimerId schedule(Duration delay, std::function<void()> work) = 0;
    // Forgets scheduled work that has not run yet; an unknown or finished id is ignored.
    virtual void cancel(TimerId id) = 0;

    void post(std::function<void()> work) { schedule(Duration::zero(), std::move(work)); }

    // Runs `work`, which may block for seconds (a child process, a call to the service
    // manager), where it does not hold up the loop, then `done` on the loop once it has
    // returned. `work` must not throw, and must touch nothing the loop's thread uses meanwhile
    // unless that is safe from another thread. The id lets its owner end it.
    virtual TimerId runOffLoop(std::function<void()> work, std::function<void()> done) = 0;
    // Ends work of runOffLoop that has not landed yet: a child process it waits for is ended
    // with everything it started, and this returns only once `work` has returned, so nothing
    // it refers to is in use any longer. `done` never runs. A landed or unknown id is ignored.
    virtual void endOffLoop(TimerId id) = 0;

    // Ends every detached task (see spawn) that is still suspended on this loop: each frame is
    // destroyed with the tasks it awaits, so their awaits let go of their callbacks and
    // timers. Whoever owns what those tasks refer to calls this before it goes: the
    // application in its destructor, an implementation of this class in its own.
    void destroyDetachedTasks();

private:
    friend class DetachedTaskRegistration;
    std::unordered_set<void*> detached_;
};

// A timer that fires every `interval` until invalidated or destroyed.
class RepeatingTimer {
public:
    RepeatingTimer(EventLoop& loop, Duration interval, std::function<void()> tick);
    ~RepeatingTimer() { invalidate(); }
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    void invalidate();
    bool isValid() const { return valid_; }

private:
    void arm();

    EventLoop& loop_;
    Duration interval_;
    std::function<void()> tick_;
    EventLoop::TimerId pending_ = 0;
    bool valid_ = true;
};

}  // namespace orvex
