#pragma once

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

    // Runs everything that is due now, including work that it schedules for now.
    void runUntilIdle();
    // Moves the clock forward by `span`, running each piece of work at its due time.
    void advance(Duration span);
    // Advances until `done` holds or `limit` has passed; returns whether `done` holds.
    bool runUntil(const std::function<bool()>& done, Duration limit);

    std::size_t pendingCount() const { return queue_.size(); }

private:
    // Keyed by due time, then by order of scheduling.
    using Key = std::pair<Duration, TimerId>;
    bool runNextDueBy(Duration deadline);

    Duration now_{0};
    TimerId nextId_ = 1;
    std::map<Key, std::function<void()>> queue_;
    std::map<TimerId, Duration> dueById_;
};

}  // namespace orvex
