/*
 * Words the errors for a service that cannot come up, so that the message alone tells the user
 * what happened and, where known, why.
 */
#include "core/service_lifecycle/StartFailures.h"

namespace orvex {

Error noUserManagerError() {
    return orvexError(
        startFailures::noUserManagerCode,
        "Orvex keeps its background service running through the systemd user session, but "
        "none is running for this account. Logging in through the desktop usually starts it. "
        "On a machine without a desktop login, run \"loginctl enable-linger\" once, then log "
        "in again.");
}

Error serviceStoppedError(const ServiceActivity& activity, std::int64_t port,
                          const std::optional<std::string>& portHolder) {
    // For example, with the start limit hit, no recorded exit and port 8080 held by "node (pid
    // 42)", the text reads: The background service kept failing and was stopped. The port it
    // needs, 8080, is held by node (pid 42).
    std::string message = activity.startLimitHit
                              ? "The background service kept failing and was stopped"
                              : "The background service stopped";
    message += activity.lastExit ? ": it " + activity.lastExit->description() + "." : ".";
    if (portHolder) {
        message +=
            " The port it needs, " + std::to_string(port) + ", is held by " + *portHolder + ".";
    }
    return orvexError(startFailures::serviceStoppedCode, std::move(message));
}

}  // namespace orvex
