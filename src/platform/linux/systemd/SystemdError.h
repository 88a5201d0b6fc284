#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/runtime/Error.h"

namespace orvex {

// Errors of the user-unit layer: definitions that cannot become units, and refusals of the
// user's service manager. The manager's own text travels in the message.
inline constexpr std::string_view systemdDomain = "systemd";

enum class SystemdErrorCode : std::int64_t {
    // The agent definition lacks something a unit needs, or holds something of the wrong type.
    invalidDefinition = 1,
    // The label cannot be the name of a unit.
    invalidLabel = 2,
    // The user has masked the unit: the service manager will not start it.
    unitMasked = 3,
    // systemctl refused; the message is what it printed.
    commandFailed = 4,
    // No user manager can be reached from this process.
    noUserManager = 5,
    // The program a unit runs is missing or not executable, so the manager skips its start.
    programMissing = 6,
};

Error systemdError(SystemdErrorCode code, std::string message);

}  // namespace orvex
