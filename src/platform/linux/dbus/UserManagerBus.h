#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "platform/linux/gtk/GObjectPtr.h"

namespace orvex {

// The user's systemd manager over D-Bus, for the reads the start sequence repeats: one method
// call on a kept connection instead of a systemctl process each time. It connects the way
// `systemctl --user` does: the manager's private socket, else the session bus.
class UserManagerBus {
  public:
    // "enabled", "disabled", "masked", ..., as `systemctl --user is-enabled` prints it; ""
    // when the manager knows no file for the unit or cannot be reached.
    std::string unitFileState(std::string_view unit);

  private:
    // The open connection, connecting anew when there is none or it was closed; null when
    // the manager cannot be reached.
    GDBusConnection* connection();

    GObjectPtr<GDBusConnection> connection_;
    // The session bus needs the manager's well-known name; the private socket is the manager.
    bool throughSessionBus_ = false;
};

}  // namespace orvex
