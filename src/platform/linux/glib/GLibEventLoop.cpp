#include "platform/linux/glib/GLibEventLoop.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "core/runtime/Error.h"
#include "platform/linux/posix/ChildCancellation.h"

namespace orvex {

struct GLibEventLoop::Scheduled {
    GLibEventLoop* loop;
    TimerId id;
    std::function<void()> work;
};

struct GLibEventLoop::Worker {
    ChildCancellation cancellation;
    // Made here, attached by the thread once its work has returned; held until joined.
    GSource* landing = nullptr;
    std::function<void()> done;
    std::thread thread;

    // After this the thread is gone and the landing can no longer be attached.
    void join() {
        if (thread.joinable()) {
            thread.join();
        }
    }
    ~Worker() {
        join();
        g_source_destroy(landing);
        g_source_unref(landing);
    }
};

namespace {

struct Landing {
    GLibEventLoop* loop;
    EventLoop::TimerId id;
};

}  // namespace

GLibEventLoop::GLibEventLoop(GMainContext* context)
    : context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())) {}

GLibEventLoop::~GLibEventLoop() {
    destroyDetachedTasks();
    while (!workers_.empty()) {
        endOffLoop(workers_.begin()->first);
    }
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

EventLoop::TimerId GLibEventLoop::runOffLoop(std::function<void()> work,
                                             std::function<void()> done) {
    const TimerId id = nextId_++;
    auto worker = std::make_unique<Worker>();
    worker->done = std::move(done);
    worker->landing = g_idle_source_new();
    g_source_set_callback(worker->landing, &GLibEventLoop::land, new Landing{this, id},
                          [](gpointer data) { delete static_cast<Landing*>(data); });
    Worker& started = *worker;
    try {
        started.thread = std::thread([&started, context = context_, work = std::move(work)] {
            {
                const ChildCancellation::Scope scope(started.cancellation);
                work();
            }
            // Attaching is safe from any thread; the source runs on the context's own.
            g_source_attach(started.landing, context);
        });
    } catch (const std::system_error& error) {
        throw posixError(error.code().value());
    }
    workers_.emplace(id, std::move(worker));
    return id;
}

void GLibEventLoop::endOffLoop(TimerId id) {
    const auto found = workers_.find(id);
    if (found == workers_.end()) {
        return;
    }
    auto worker = std::move(found->second);
    workers_.erase(found);
    worker->cancellation.raise();
    // The destructor joins the thread, then removes a landing it may have attached.
}

gboolean GLibEventLoop::land(gpointer data) {
    const auto* landing = static_cast<Landing*>(data);
    GLibEventLoop* loop = landing->loop;
    const auto found = loop->workers_.find(landing->id);
    if (found == loop->workers_.end()) {
        return G_SOURCE_REMOVE;
    }
    auto worker = std::move(found->second);
    loop->workers_.erase(found);
    // The work has returned; its thread is ending, and what it wrote is seen once joined.
    worker->join();
    auto done = std::move(worker->done);
    // The worker goes first: `done` may start the next call.
    worker.reset();
    done();
    return G_SOURCE_REMOVE;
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
