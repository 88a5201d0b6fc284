#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {

// Shows the launcher badge through the com.canonical.Unity.LauncherEntry Update signal.
// Without a session bus it does nothing. setCount returns once the signal has left the
// process, or at the latest after `flushDeadline` when the bus takes nothing.
class LauncherBadge {
  public:
    static constexpr std::chrono::milliseconds defaultFlushDeadline{2000};

    LauncherBadge(GDBusConnection* bus, std::string desktopId,
                  std::chrono::milliseconds flushDeadline = defaultFlushDeadline);
    ~LauncherBadge();
    LauncherBadge(const LauncherBadge&) = delete;
    LauncherBadge& operator=(const LauncherBadge&) = delete;

    void setCount(std::optional<long long> count);

  private:
    struct Flush;

    GObjectPtr<GDBusConnection> bus_;
    std::string desktopId_;
    std::chrono::milliseconds flushDeadline_;
    // The last flush started; its thread may outlive the badge.
    std::shared_ptr<Flush> pending_;
};

}  // namespace orvex
