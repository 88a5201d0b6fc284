/*
 * Queued work sits in a map ordered by due time and then id, beside an index from id to due time
 * that lets cancellation rebuild the map key. Scheduling, cancelling and running an entry change
 * both together, so they hold the same ids. The three driving methods all step through
 * runNextDueBy, which runs one entry and moves the clock up to its due time.
 */
#include "core/runtime/ManualLoop.h"

#include <algorithm>

namespace orvex {

EventLoop::TimerId ManualLoop::schedule(Duration delay, std::function<void()> work) {
    const TimerId id = nextId_++;
    // A negative delay counts as zero, so nothing is queued in the past.
    const Duration due = now_ + (delay > Duration::zero() ? delay : Duration::zero());
    queue_.emplace(Key{due, id}, std::move(work));
    dueById_.emplace(id, due);
    return id;
}

void ManualLoop::cancel(TimerId id) {
    const auto found = dueById_.find(id);
    if (found == dueById_.end()) {
        return;
    }
    queue_.erase(Key{found->second, id});
    dueById_.erase(found);
}

EventLoop::TimerId ManualLoop::runOffLoop(std::function<void()> work, std::function<void()> done) {
    const TimerId id = nextId_++;
    if (holdOffLoopWork) {
        held_.push_back(Held{id, std::move(work), std::move(done)});
        return id;
    }
    work();
    done();
    return id;
}

void ManualLoop::endOffLoop(TimerId id) {
    const auto found =
        std::ranges::find_if(held_, [id](const Held& held) { return held.id == id; });
    if (found != held_.end()) {
        held_.erase(found);
        ++ended_;
    }
}

bool ManualLoop::landOffLoopWork() {
    if (held_.empty()) {
        return false;
    }
    Held held = std::move(held_.front());
    held_.pop_front();
    held.work();
    held.done();
    return true;
}

bool ManualLoop::runNextDueBy(Duration deadline) {
    if (queue_.empty() || queue_.begin()->first.first > deadline) {
        return false;
    }
    // The entry leaves both maps before its work runs, so that work can schedule more or cancel
    // its own id harmlessly.
    auto node = queue_.extract(queue_.begin());
    dueById_.erase(node.key().second);
    if (node.key().first > now_) {
        now_ = node.key().first;
    }
    node.mapped()();
    return true;
}

void ManualLoop::runUntilIdle() {
    while (runNextDueBy(now_)) {
    }
}

void ManualLoop::advance(Duration span) {
    const Duration deadline = now_ + span;
    while (runNextDueBy(deadline)) {
    }
    now_ = deadline;
}

bool ManualLoop::runUntil(const std::function<bool()>& done, Duration limit) {
    const Duration deadline = now_ + limit;
    runUntilIdle();
    while (!done()) {
        if (!runNextDueBy(deadline)) {
            // With a limit of 3 s and the next entry due in 5 s, the clock stops at 3 s and the
            // entry stays queued.
            now_ = deadline;
            return done();
        }
    }
    return true;
}

}  // namespace orvex
