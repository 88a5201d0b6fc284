#include "platform/linux/dbus/UserManagerBus.h"

#include <gio/gio.h>

namespace orvex {

namespace {

constexpr const char* managerName = "org.freedesktop.systemd1";
constexpr const char* managerPath = "/org/freedesktop/systemd1";
constexpr const char* managerInterface = "org.freedesktop.systemd1.Manager";
// The call blocks the main thread; the manager answers within milliseconds when it answers at
// all, and systemctl is the fallback.
constexpr int callTimeoutMs = 1500;

}  // namespace

std::optional<std::string> UserManagerBus::unitFileState(std::string_view unit) {
    // The application's own session bus connection, shared with GTK.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return std::nullopt;
    }
    const std::string name(unit);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, managerName, managerPath, managerInterface, "GetUnitFileState",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
        callTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        // The manager's answer for a unit without a file; anything else is no answer.
        g_autofree char* remote = g_dbus_error_get_remote_error(error);
        if (remote != nullptr && g_str_equal(remote, "org.freedesktop.DBus.Error.FileNotFound")) {
            return std::string();
        }
        return std::nullopt;
    }
    const char* state = nullptr;
    g_variant_get(reply, "(&s)", &state);
    return std::string(state);
}

}  // namespace orvex
