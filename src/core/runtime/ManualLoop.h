#pragma once

#include <deque>
#include <functional>
#include <map>
#include <utility>

#include "core/runtime/EventLoop.h"

namespace orvex {

// An event loop on a virtual clock, for tests: nothing runs until the test says so, and
// time moves only when the test advances it, so waits of seconds run at once and exactly.
class ManualLoop final : public EventLoop {
public:
    ManualLoop() = default;
    ~ManualLoop() override { destroyDetachedTasks(); }
    ManualLoop(const ManualLoop&) = delete;
    ManualLoop& operator=(const ManualLoop&) = delete;

    Duration now() const override { return now_; }
    TimerId schedule(Duration delay, std::function<void()> work) override;
    void cancel(TimerId id) override;
    // Runs the work at once, inside the call, and its completion right after it: a sequence
    // sees the same order as if the work were a plain call. With holdOffLoopWork set, the work
    // waits instead, as if it were still running, until the test lands or the owner ends it.
    TimerId runOffLoop(std::function<void()> work, std::function<void()> done) override;
    void endOffLoop(TimerId id) override;

    // Runs everything that is due now, including work that it schedules for now.
    void runUntilIdle();
    // Moves the clock forward by `span`, running each piece of work at its due time.
    void advance(Duration span);
    // Advances until `done` holds or `limit` has passed; returns whether `done` holds.
    bool runUntil(const std::function<bool()>& done, Duration limit);

    std::size_t pendingCount() const { return queue_.size(); }

    // Off-loop work is held from now on, not run at once.
    bool holdOffLoopWork = false;
    std::size_t heldOffLoopCount() const { return held_.size(); }
    // Runs the oldest held work, then its completion; false when none is held.
    bool landOffLoopWork();
    // Held work that its owner ended before it landed.
    std::size_t endedOffLoopCount() const { return ended_; }

private:
    // Keyed by due time, then by order of scheduling.
    using Key = std::pair<Duration, TimerId>;
    bool runNextDueBy(Duration deadline);

    Duration now_{0};
    TimerId nextId_ = 1;
    std::map<Key, std::function<void()>> queue_;
    std::map<TimerId, Duration> dueById_;
    struct Held {
        TimerId id;
        std::function<void()> work;
        std::function<void()> done;
    };
    std::deque<Held> held_;
    std::size_t ended_ = 0;
};

}  // namespace orvex
