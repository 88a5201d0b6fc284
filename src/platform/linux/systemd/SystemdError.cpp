/*
 * Builds an Error in the systemd domain, with the enum's number as code.
 */
#include "platform/linux/systemd/SystemdError.h"

#include <utility>

namespace orvex {

Error systemdError(SystemdErrorCode code, std::string message) {
    return Error(std::string(systemdDomain), static_cast<std::int64_t>(code), std::move(message));
}

}  // namespace orvex
