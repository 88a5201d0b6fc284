#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/Desktop.h"
#include "platform/linux/dbus/LauncherBadge.h"

namespace orvex {

// The rest of the desktop: the default handlers for addresses, the launcher badge, the
// title-bar double-click setting, and quitting.
class GtkDesktop final : public Desktop {
  public:
    // Given the addresses of a relaunch, which it starts once the application has quit.
    using Relaunch = std::function<void(std::vector<std::string>)>;

    GtkDesktop(GApplication* application, GDBusConnection* bus, std::string desktopId,
               Relaunch relaunch);

    void openURL(const std::string& url) override;
    void openNotificationSettings() override;
    void setBadgeCount(std::optional<long long> count) override;
    std::optional<std::string> titlebarDoubleClickAction() const override;
    void terminate() override;
    void relaunch(std::vector<std::string> addresses) override;

  private:
    GApplication* application_;
    Relaunch relaunch_;
    LauncherBadge badge_;
};

}  // namespace orvex
