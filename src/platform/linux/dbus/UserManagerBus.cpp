#include "platform/linux/dbus/UserManagerBus.h"

#include <cstdlib>

#include "platform/linux/gtk/GObjectPtr.h"

namespace orvex {

namespace {

constexpr const char* managerName = "org.freedesktop.systemd1";
constexpr const char* managerPath = "/org/freedesktop/systemd1";
constexpr const char* managerInterface = "org.freedesktop.systemd1.Manager";
constexpr int callTimeoutMs = 5000;

GDBusConnection* privateConnection() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        return nullptr;
    }
    g_autofree char* socket = g_build_filename(runtime, "systemd", "private", nullptr);
    g_autofree char* escaped = g_dbus_address_escape_value(socket);
    g_autofree char* address = g_strconcat("unix:path=", escaped, nullptr);
    return g_dbus_connection_new_for_address_sync(
        address, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr, nullptr);
}

}  // namespace

GDBusConnection* UserManagerBus::connection() {
    if (connection_ && !g_dbus_connection_is_closed(connection_.get())) {
        return connection_.get();
    }
    connection_ = GObjectPtr<GDBusConnection>::adopt(privateConnection());
    throughSessionBus_ = !connection_;
    if (!connection_) {
        connection_ =
            GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    }
    return connection_.get();
}

std::string UserManagerBus::unitFileState(std::string_view unit) {
    GDBusConnection* bus = connection();
    if (bus == nullptr) {
        return {};
    }
    const std::string name(unit);
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, throughSessionBus_ ? managerName : nullptr, managerPath, managerInterface,
        "GetUnitFileState", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) {
        return {};
    }
    const char* state = nullptr;
    g_variant_get(reply, "(&s)", &state);
    return state;
}

}  // namespace orvex
