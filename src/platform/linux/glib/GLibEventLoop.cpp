#include "platform/linux/glib/GLibEventLoop.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace orvex {

struct GLibEventLoop::Scheduled {
    GLibEventLoop* loop;
    TimerId id;
    std::function<void()> work;
};

GLibEventLoop::GLibEventLoop(GMainContext* context)
    : context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())) {}

GLibEventLoop::~GLibEventLoop() {
    destroyDetachedTasks();
    for (const auto& [id, source] : sources_) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    g_main_context_unref(context_);
}

Duration GLibEventLoop::now() const {
    return std::chrono::microseconds(g_get_monotonic_time());
}

EventLoop::TimerId GLibEventLoop::schedule(Duration delay, std::function<void()> work) {
    // Whole milliseconds, rounded up, so work never runs before it is due. Sources of one
    // priority that are due together are dispatched in the order they were attached.
    const auto milliseconds =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero()));
    GSource* source = g_timeout_source_new(static_cast<guint>(milliseconds.count()));
    const TimerId id = nextId_++;
    g_source_set_callback(source, &GLibEventLoop::fire, new Scheduled{this, id, std::move(work)},
                          [](gpointer data) { delete static_cast<Scheduled*>(data); });
    sources_.emplace(id, source);
    g_source_attach(source, context_);
    return id;
}

void GLibEventLoop::cancel(TimerId id) {
    const auto found = sources_.find(id);
    if (found == sources_.end()) {
        return;
    }
    GSource* source = found->second;
    sources_.erase(found);
    g_source_destroy(source);
    g_source_unref(source);
}

gboolean GLibEventLoop::fire(gpointer data) {
    auto* scheduled = static_cast<Scheduled*>(data);
    GLibEventLoop* loop = scheduled->loop;
    // Forget the source first: the work may schedule or cancel, and the source ends here.
    if (const auto found = loop->sources_.find(scheduled->id); found != loop->sources_.end()) {
        g_source_unref(found->second);
        loop->sources_.erase(found);
    }
    auto work = std::move(scheduled->work);
    work();
    return G_SOURCE_REMOVE;
}

void GLibEventLoop::iterateUntil(const std::function<bool()>& done) {
    while (!done()) {
        g_main_context_iteration(context_, TRUE);
    }
}

bool GLibEventLoop::iterateUntil(const std::function<bool()>& done,
                                 std::chrono::milliseconds limit) {
    bool expired = false;
    // Wakes the blocking iteration when nothing else would.
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        +[](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(timer, context_);
    while (!done() && !expired) {
        g_main_context_iteration(context_, TRUE);
    }
    g_source_destroy(timer);
    g_source_unref(timer);
    return done();
}

}  // namespace orvex
