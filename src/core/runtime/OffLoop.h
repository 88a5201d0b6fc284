#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"

namespace orvex {

// Awaits work that blocks (a port that runs a child process, or asks the service manager and
// waits for its answer): the work runs off the loop (EventLoop::runOffLoop), and the awaiting
// task resumes on the loop with the work's value or its failure.
//
//     OffLoop<ProcessResult> running(loop, [&] { return runner.run(tool, arguments); });
//     const ProcessResult result = co_await running;
//
// Await a named OffLoop, not a temporary (see Completion). A task destroyed while its work
// runs ends the work first (EventLoop::endOffLoop), so the work never outlives what it uses.
template <typename T>
class OffLoop {
  public:
    OffLoop(EventLoop& loop, std::function<T()> work) : loop_(loop), work_(std::move(work)) {}
    ~OffLoop() {
        if (running_) {
            loop_.endOffLoop(id_);
        }
    }
    OffLoop(const OffLoop&) = delete;
    OffLoop& operator=(const OffLoop&) = delete;

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> task) {
        running_ = true;
        suspending_ = true;
        try {
            id_ = loop_.runOffLoop([this] { run(); },
                                   [this, task] {
                                       running_ = false;
                                       if (!suspending_) {
                                           task.resume();
                                       }
                                   });
        } catch (...) {
            // Not started: the failure is the awaiting task's.
            running_ = false;
            throw;
        }
        suspending_ = false;
        // False: the work landed during the call (a loop that runs it inline).
        return running_;
    }

    T await_resume() {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*value_);
        }
    }

  private:
    // On the worker: whatever the work throws travels to the awaiting task.
    void run() noexcept {
        try {
            if constexpr (std::is_void_v<T>) {
                work_();
            } else {
                value_.emplace(work_());
            }
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    EventLoop& loop_;
    std::function<T()> work_;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value_;
    std::exception_ptr failure_;
    EventLoop::TimerId id_ = 0;
    bool running_ = false;
    bool suspending_ = false;
};

// The same as a task of its own, for a sequence that awaits one call after another.
template <typename T>
Task<T> offLoop(EventLoop& loop, std::function<T()> work) {
    OffLoop<T> running(loop, std::move(work));
    if constexpr (std::is_void_v<T>) {
        co_await running;
    } else {
        co_return co_await running;
    }
}

}  // namespace orvex
