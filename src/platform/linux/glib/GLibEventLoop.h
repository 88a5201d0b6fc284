#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <map>

#include "core/runtime/EventLoop.h"

namespace orvex {

// The application's event loop: work runs as timeout sources of a GLib main context (the
// global default one unless given), on the thread that iterates it.
class GLibEventLoop final : public EventLoop {
  public:
    explicit GLibEventLoop(GMainContext* context = nullptr);
    ~GLibEventLoop() override;
    GLibEventLoop(const GLibEventLoop&) = delete;
    GLibEventLoop& operator=(const GLibEventLoop&) = delete;

    Duration now() const override;
    TimerId schedule(Duration delay, std::function<void()> work) override;
    void cancel(TimerId id) override;

    // Iterates the context until `done` holds, blocking while nothing is due. For waits that
    // must happen before the application's own loop runs.
    void iterateUntil(const std::function<bool()>& done);
    // The same, giving up after `limit`; whether `done` held.
    bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

  private:
    struct Scheduled;
    static gboolean fire(gpointer data);

    GMainContext* context_;
    TimerId nextId_ = 1;
    std::map<TimerId, GSource*> sources_;
};

}  // namespace orvex
