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

// A coroutine that starts at once and frees itself when it ends.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { failureHandler()(std::current_exception()); }
    };
};

Detached runDetached(Task<void> task) { co_await std::move(task); }

}  // namespace

void spawn(EventLoop& loop, Task<void> task) {
    // std::function needs a copyable callable, so the task travels in a shared holder.
    auto holder = std::make_shared<Task<void>>(std::move(task));
    loop.post([holder] { runDetached(std::move(*holder)); });
}

void setUnhandledFailureHandler(UnhandledFailureHandler handler) {
    failureHandler() = std::move(handler);
}

}  // namespace orvex
