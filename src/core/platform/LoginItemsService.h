#pragma once

#include "core/platform/ServiceActivity.h"
#include "core/runtime/Error.h"

namespace orvex {

// Registration state of the bundled background service. The raw values appear in log lines.
enum class LoginItemStatus : int {
    notRegistered = 0,
    enabled = 1,
    requiresApproval = 2,
    notFound = 3,
};

// The user's service manager, seen as the per-user registration of one agent definition
// inside the application bundle.
//
// status, registerService, unregister, activity and start wait for the service manager (a
// child process, a bus call), for seconds when a job takes long to stop. The core never makes
// them on the loop's thread but off the loop (EventLoop::runOffLoop), one at a time, while
// the loop's thread may ask isAvailable or activity meanwhile: an implementation keeps no
// state that two calls on different threads would share unguarded.
class LoginItemsService {
public:
    virtual ~LoginItemsService() = default;

    // Whether a service manager runs for this user at all. Without one nothing can be
    // registered, and every other call fails with the manager's own, unhelpful, error.
    virtual bool isAvailable() = 0;

    // Read fresh from the service manager on every call; never cached.
    virtual LoginItemStatus status() = 0;
    // Registers the agent for login and starts it now. Throws the service manager's Error.
    virtual void registerService() = 0;
    // Unregisters the agent and stops its job. Throws the service manager's Error.
    virtual void unregister() = 0;
    // What the agent's job is doing now, read fresh. Throws the service manager's Error.
    virtual ServiceActivity activity() = 0;
    // Clears a failed state and starts the registered agent's job now. Throws the service
    // manager's Error when the job cannot be started.
    virtual void start() = 0;
    // Sends the user to where background running can be allowed.
    virtual void openSettings() = 0;
};

}  // namespace orvex
