#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "core/platform/Desktop.h"
#include "platform/linux/dbus/LauncherBadge.h"

namespace orvex {

// The rest of the desktop: the default handlers for addresses, the launcher badge, the
// title-bar double-click setting, and quitting.
class GtkDesktop final : public Desktop {
  public:
    GtkDesktop(GApplication* application, GDBusConnection* bus, std::string desktopId);

    void openURL(const std::string& url) override;
    void openNotificationSettings() override;
    void setBadgeCount(std::optional<long long> count) override;
    std::optional<std::string> titlebarDoubleClickAction() const override;
    void terminate() override;

  private:
    GApplication* application_;
    LauncherBadge badge_;
};

}  // namespace orvex
