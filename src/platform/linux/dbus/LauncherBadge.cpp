#include "platform/linux/dbus/LauncherBadge.h"

#include "platform/linux/dbus/DbusParameters.h"
#include "platform/linux/dbus/LauncherEntryUpdate.h"

namespace orvex {

LauncherBadge::LauncherBadge(GDBusConnection* bus, std::string desktopId)
    : bus_(GObjectPtr<GDBusConnection>::retain(bus)), desktopId_(std::move(desktopId)) {}

void LauncherBadge::setCount(std::optional<long long> count) {
    if (!bus_) {
        return;
    }
    auto update = buildLauncherEntryUpdate(desktopId_, count);
    g_autoptr(GError) error = nullptr;
    if (!g_dbus_connection_emit_signal(bus_.get(), nullptr, update.objectPath.c_str(),
                                       "com.canonical.Unity.LauncherEntry", "Update",
                                       launcherEntryParameters(update), &error)) {
        g_warning("launcher badge: %s", error->message);
        return;
    }
    // The signal is only queued for the connection's worker thread. Wait until it has been
    // written, so that it leaves even when the process ends right after (clearing the badge
    // at quit). It is sent rarely: when the count changes, and now and then.
    g_autoptr(GError) flushError = nullptr;
    if (!g_dbus_connection_flush_sync(bus_.get(), nullptr, &flushError)) {
        g_warning("launcher badge: %s", flushError->message);
    }
}

}  // namespace orvex
