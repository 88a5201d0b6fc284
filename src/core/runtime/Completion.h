#pragma once

#include <atomic>
#include <coroutine>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/runtime/Error.h"

namespace orvex {

// Result of a platform operation that answers through a callback.
template <typename T>
using Outcome = std::expected<T, Error>;

// Turns a callback-style platform answer into an awaitable:
//
//     Completion<int> answer([&](Completion<int>::Done done) { platform.ask(std::move(done)); });
//     int status = co_await answer;
//
// Await a named Completion, not a temporary: GCC 12 destroys the captures of a temporary
// awaited in a co_await expression twice.
//
// `start` receives the completion function and must call it once, on the loop's thread,
// either before it returns or later. An Error outcome is thrown into the awaiting task.
// Later calls of the completion, and any call once the Completion is gone, are ignored.
template <typename T>
class Completion {
public:
    using Done = std::function<void(Outcome<T>)>;
    using Start = std::function<void(Done)>;

    explicit Completion(Start start) : start_(std::move(start)) {}
    // A task destroyed while it waits is never resumed: a later answer is dropped.
    ~Completion() {
        if (state_) {
            state_->abandoned = true;
        }
    }
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> task) {
        state_->task = task;
        start_([state = state_](Outcome<T> outcome) {
            if (state->result || state->abandoned) {
                return;
            }
            state->result.emplace(std::move(outcome));
            // Whoever comes second, the answer or the end of await_suspend, resumes.
            if (state->arrived.exchange(true)) {
                state->task.resume();
            }
        });
        // False: the answer came during start; the task goes on without suspending.
        return !state_->arrived.exchange(true);
    }

    T await_resume() {
        Outcome<T>& outcome = *state_->result;
        if (!outcome) {
            throw std::move(outcome.error());
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*outcome);
        }
    }

private:
    struct State {
        std::coroutine_handle<> task;
        std::optional<Outcome<T>> result;
        std::atomic<bool> arrived{false};
        bool abandoned = false;
    };

    Start start_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orvex
