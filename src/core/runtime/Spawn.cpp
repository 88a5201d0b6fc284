#include "core/runtime/Spawn.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace orvex {
namespace {

UnhandledFailureHandler& failureHandler() {
    static UnhandledFailureHandler handler = [](std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Orvex: a background task failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "Orvex: a background task failed\n");
        }
    };
    return handler;
}

}  // namespace

// Keeps a detached task's frame in its loop's set while it lives.
class DetachedTaskRegistration {
public:
    static void add(EventLoop& loop, void* frame) { loop.detached_.insert(frame); }
    static void remove(EventLoop& loop, void* frame) { loop.detached_.erase(frame); }
};

namespace {

// A coroutine that starts at once and frees itself when it ends, or when its loop's owner
// ends the loop's detached tasks.
struct Detached {
    struct promise_type {
        promise_type(EventLoop& loop, Task<void>&) : loop_(loop) {
            DetachedTaskRegistration::add(loop_, frame());
        }
        ~promise_type() { DetachedTaskRegistration::remove(loop_, frame()); }
        promise_type(const promise_type&) = delete;
        promise_type& operator=(const promise_type&) = delete;

        void* frame() {
            return std::coroutine_handle<promise_type>::from_promise(*this).address();
        }
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { failureHandler()(std::current_exception()); }

        EventLoop& loop_;
    };
};

Detached runDetached(EventLoop& /*loop*/, Task<void> task) { co_await std::move(task); }

}  // namespace

void spawn(EventLoop& loop, Task<void> task) {
    // std::function needs a copyable callable, so the task travels in a shared holder.
    auto holder = std::make_shared<Task<void>>(std::move(task));
    loop.post([&loop, holder] { runDetached(loop, std::move(*holder)); });
}

void setUnhandledFailureHandler(UnhandledFailureHandler handler) {
    failureHandler() = std::move(handler);
}

}  // namespace orvex
