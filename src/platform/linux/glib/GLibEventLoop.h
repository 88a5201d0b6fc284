#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "core/runtime/EventLoop.h"

namespace orvex {

// The application's event loop: work runs as timeout sources of a GLib main context (the
// global default one unless given), on the thread that iterates it. Off-loop work runs on a
// thread of its own, one a call (the calls are few, short and mostly one at a time); its
// completion lands as an idle source of the same context.
class GLibEventLoop final : public EventLoop {
  public:
    explicit GLibEventLoop(GMainContext* context = nullptr);
    ~GLibEventLoop() override;
    GLibEventLoop(const GLibEventLoop&) = delete;
    GLibEventLoop& operator=(const GLibEventLoop&) = delete;

    Duration now() const override;
    TimerId schedule(Duration delay, std::function<void()> work) override;
    void cancel(TimerId id) override;
    TimerId runOffLoop(std::function<void()> work, std::function<void()> done) override;
    // Raises the work's ChildCancellation, so a child process it waits for is killed with its
    // process group and reaped, and joins its thread.
    void endOffLoop(TimerId id) override;

    // Iterates the context until `done` holds, blocking while nothing is due. For waits that
    // must happen before the application's own loop runs.
    void iterateUntil(const std::function<bool()>& done);
    // The same, giving up after `limit`; whether `done` held.
    bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

  private:
    struct Scheduled;
    struct Worker;
    static gboolean fire(gpointer data);
    static gboolean land(gpointer data);

    GMainContext* context_;
    TimerId nextId_ = 1;
    std::map<TimerId, GSource*> sources_;
    std::map<TimerId, std::unique_ptr<Worker>> workers_;
};

}  // namespace orvex
