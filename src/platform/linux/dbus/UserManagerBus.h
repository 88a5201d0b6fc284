#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/systemd/UserManager.h"

namespace orvex {

// The user's systemd manager over the session bus, for the read the start sequence repeats:
// one method call instead of a systemctl process each time.
class UserManagerBus {
  public:
    // "enabled", "disabled", "masked", ..., as `systemctl --user is-enabled` prints it; ""
    // when the manager has no file for the unit; nothing when the manager did not answer
    // on the session bus (it is not there, or was too slow).
    static std::optional<std::string> unitFileState(std::string_view unit);
    // The unit's load and active states, its last result, its control group and how its main
    // process last ended (the other fields stay empty); an inactive, not-found unit when the
    // manager has not loaded it; nothing when the manager did not answer.
    static std::optional<UnitStatus> unitStatus(std::string_view unit);
};

}  // namespace orvex
