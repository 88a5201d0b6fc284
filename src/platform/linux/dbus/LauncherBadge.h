#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

namespace orvex {

// Shows the launcher badge through the com.canonical.Unity.LauncherEntry Update signal.
// Without a session bus it does nothing. setCount returns once the signal has left the
// process.
class LauncherBadge {
  public:
    LauncherBadge(GDBusConnection* bus, std::string desktopId);
    ~LauncherBadge();
    LauncherBadge(const LauncherBadge&) = delete;
    LauncherBadge& operator=(const LauncherBadge&) = delete;

    void setCount(std::optional<long long> count);

  private:
    GDBusConnection* bus_;
    std::string desktopId_;
};

}  // namespace orvex
