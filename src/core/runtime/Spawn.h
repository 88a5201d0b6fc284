#pragma once

#include <exception>
#include <functional>

#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"

namespace orvex {

// Starts `task` as a new, detached task on the loop: it begins once the loop is idle, not
// inside the caller. Nobody awaits it, so a failure that escapes it goes to the handler
// below instead of vanishing. A task still suspended when the loop's owner calls
// EventLoop::destroyDetachedTasks is destroyed there, without resuming.
void spawn(EventLoop& loop, Task<void> task);

// Receives failures that escape detached tasks. The default writes them to standard error.
using UnhandledFailureHandler = std::function<void(std::exception_ptr)>;
void setUnhandledFailureHandler(UnhandledFailureHandler handler);

}  // namespace orvex
