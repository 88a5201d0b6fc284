/*
 * Awaiting a task stores the awaiter in the task's promise and transfers control into its body.
 * The body leaves a value or an exception in the promise, and its final suspension hands control
 * back to the awaiter, which then collects the outcome. The Task object owns the coroutine frame,
 * and the promise lives in that frame, so the Task must outlive the collection of the result.
 */
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace orvex {

template <typename T>
class Task;

namespace detail {

class TaskPromiseBase {
public:
    // Lazy: a task does nothing until it is awaited (or spawned).
    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
            // Symmetric transfer back to the awaiter keeps long chains off the stack.
            const auto continuation = self.promise().continuation_;
            // Without an awaiter there is nothing to resume, and resuming an empty handle is
            // undefined, so a no-op coroutine takes its place.
            return continuation ? continuation : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    // Suspending here, rather than running off the end, keeps the frame and its promise alive
    // until the owning Task destroys them.
    FinalAwaiter final_suspend() noexcept { return {}; }

    void unhandled_exception() noexcept { failure_ = std::current_exception(); }
    void setContinuation(std::coroutine_handle<> continuation) { continuation_ = continuation; }

protected:
    void rethrowFailure() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    std::coroutine_handle<> continuation_;
    std::exception_ptr failure_;
};

template <typename T>
class TaskPromise final : public TaskPromiseBase {
public:
    Task<T> get_return_object() noexcept;
    template <typename U>
    void return_value(U&& value) {
        value_.emplace(std::forward<U>(value));
    }
    T takeResult() {
        // The failure comes first: a body that threw has normally left value_ empty, and
        // dereferencing an empty optional is undefined. The value is moved out, so a result can be
        // taken only once.
        rethrowFailure();
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
};

template <>
class TaskPromise<void> final : public TaskPromiseBase {
public:
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void takeResult() const { rethrowFailure(); }
};

}  // namespace detail

// A lazy coroutine that produces a T (or fails with an exception) on the event loop's
// thread. Awaiting it starts it; its failure propagates to the awaiter.
template <typename T = void>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { destroy(); }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
        // The awaiter must be stored before the body starts, because a body that never suspends
        // reaches its final suspension, and looks for the continuation, straight away.
        handle_.promise().setContinuation(awaiter);
        return handle_;
    }
    T await_resume() { return handle_.promise().takeResult(); }

private:
    friend promise_type;
    explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
    void destroy() {
        // A moved-from task has an empty handle and frees nothing. Destroying a suspended frame
        // also destroys its locals, including tasks it holds.
        if (handle_) {
            handle_.destroy();
        }
    }

    std::coroutine_handle<promise_type> handle_;
};

namespace detail {

template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

}  // namespace detail

}  // namespace orvex
