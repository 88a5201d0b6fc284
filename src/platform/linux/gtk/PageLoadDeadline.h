#pragma once

#include <functional>
#include <optional>

#include "core/runtime/EventLoop.h"

namespace orvex {

// The time-out of a page load, which WebKitGTK does not have: `expired` is called when a load
// started with a time-out has neither finished nor failed by then, and is still loading.
// Fed with the web view's load events as they come, including those of a load superseded by
// a newer one: WebKit ends that load with a cancelled failure and a finish, which belong to
// the old load and must not end the newer load's clock.
class PageLoadDeadline {
  public:
    // `loading`: whether the view is loading right now. `expired` receives whether the load
    // had been committed (its first data had arrived).
    PageLoadDeadline(EventLoop& loop, std::function<bool()> loading,
                     std::function<void(bool committed)> expired);
    ~PageLoadDeadline();
    PageLoadDeadline(const PageLoadDeadline&) = delete;
    PageLoadDeadline& operator=(const PageLoadDeadline&) = delete;

    // A new load: the clock starts again.
    void started(Duration timeout);
    void committed();
    // `cancelled`: stopped on purpose or superseded, which ends no newer load.
    void failed(bool cancelled);
    void finished();
    // Forgets the load without calling `expired`.
    void cancel();

    bool isRunning() const { return timer_.has_value(); }

  private:
    EventLoop& loop_;
    std::function<bool()> loading_;
    std::function<void(bool)> expired_;
    std::optional<EventLoop::TimerId> timer_;
    bool committed_ = false;
    // A cancelled failure was seen; the finish that follows it is that load's.
    bool finishOfCancelled_ = false;
};

}  // namespace orvex
