#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "core/runtime/Error.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Spawn.h"
#include "core/runtime/Task.h"

namespace orvex::testing {

// Watches a task started on the loop: whether it has ended, when, and with what.
template <typename T>
struct RunningTask {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    bool finished = false;
    Duration finishedAt{};
    std::optional<Value> value;
    std::optional<Error> error;
};

namespace detail {

template <typename T>
Task<void> watch(Task<T> task, std::shared_ptr<RunningTask<T>> state, EventLoop& loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value.emplace();
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (const Error& error) {
        state->error = error;
    }
    state->finished = true;
    state->finishedAt = loop.now();
}

}  // namespace detail

// Starts `task` as a detached task on `loop`; run the loop to let it go on.
template <typename T>
std::shared_ptr<RunningTask<T>> startTask(EventLoop& loop, Task<T> task) {
    auto state = std::make_shared<RunningTask<T>>();
    spawn(loop, detail::watch(std::move(task), state, loop));
    return state;
}

}  // namespace orvex::testing
