#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {

// Shows the launcher badge through the com.canonical.Unity.LauncherEntry Update signal.
// Without a session bus it does nothing. setCount returns once the signal has left the
// process.
class LauncherBadge {
  public:
    LauncherBadge(GDBusConnection* bus, std::string desktopId);
    LauncherBadge(const LauncherBadge&) = delete;
    LauncherBadge& operator=(const LauncherBadge&) = delete;

    void setCount(std::optional<long long> count);

  private:
    GObjectPtr<GDBusConnection> bus_;
    std::string desktopId_;
};

}  // namespace orvex
