#include "core/runtime/ManualLoop.h"

namespace orvex {

EventLoop::TimerId ManualLoop::schedule(Duration delay, std::function<void()> work) {
    const TimerId id = nextId_++;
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

bool ManualLoop::runNextDueBy(Duration deadline) {
    if (queue_.empty() || queue_.begin()->first.first > deadline) {
        return false;
    }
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
            now_ = deadline;
            return done();
        }
    }
    return true;
}

}  // namespace orvex
