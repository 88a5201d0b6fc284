#include "platform/linux/dbus/LauncherBadge.h"

#include "platform/linux/dbus/DbusParameters.h"
#include "platform/linux/dbus/LauncherEntryUpdate.h"

namespace orvex {

LauncherBadge::LauncherBadge(GDBusConnection* bus, std::string desktopId)
    : bus_(bus != nullptr ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
      desktopId_(std::move(desktopId)) {}

LauncherBadge::~LauncherBadge() {
    if (bus_ != nullptr) {
        g_object_unref(bus_);
    }
}

void LauncherBadge::setCount(std::optional<long long> count) {
    if (bus_ == nullptr) {
        return;
    }
    auto update = buildLauncherEntryUpdate(desktopId_, count);
    g_autoptr(GError) error = nullptr;
    if (!g_dbus_connection_emit_signal(bus_, nullptr, update.objectPath.c_str(),
                                       "com.canonical.Unity.LauncherEntry", "Update",
                                       launcherEntryParameters(update), &error)) {
        g_warning("launcher badge: %s", error->message);
        return;
    }
    // The signal is queued; make sure it leaves even when the process ends right after
    // (clearing the badge at quit).
    g_dbus_connection_flush(bus_, nullptr, nullptr, nullptr);
}

}  // namespace orvex
