/*
 * Asks the user's systemd manager about one unit with blocking calls and sorts the outcome three
 * ways: a reply, an error that is itself an answer (no unit file, unit not loaded), and anything
 * else as nullopt. unitFileState needs one method call. unitStatus first turns the name into an
 * object path, then reads that object's Unit and Service properties and picks the fields out with
 * the lookup helpers. Its three calls each have their own time-out, so slow answers can hold the
 * caller for about 4.5 s.
 */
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

// One interface's properties of a unit object, as a{sv}; null when there is no answer.
GVariant* allProperties(GDBusConnection* bus, const char* object, const char* interface) {
    // The reply is a tuple around the dictionary, which is why the lookups below start from child
    // 0. No error is asked for: a refusal and a time-out both come back as null.
    return g_dbus_connection_call_sync(bus, managerName, object, "org.freedesktop.DBus.Properties",
                                       "GetAll", g_variant_new("(s)", interface),
                                       G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
                                       callTimeoutMs, nullptr, nullptr);
}

// A missing property, or one that is not a string, reads as "". `&s` borrows the text from
// `dictionary`, so it is copied before that is released.
std::string stringProperty(GVariant* properties, const char* name) {
    g_autoptr(GVariant) dictionary = g_variant_get_child_value(properties, 0);
    const char* value = nullptr;
    return g_variant_lookup(dictionary, name, "&s", &value) ? std::string(value) : std::string();
}

// `type` has to be the format that matches Number, because the lookup writes through `&value` by
// it: "u" for guint32, "i" for gint32. A missing property or one of another type reads as 0.
template <typename Number>
Number numberProperty(GVariant* properties, const char* name, const char* type) {
    g_autoptr(GVariant) dictionary = g_variant_get_child_value(properties, 0);
    Number value{};
    return g_variant_lookup(dictionary, name, type, &value) ? value : Number{};
}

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
        // `remote` is null for an error that did not come from the other side of the bus, so it is
        // tested before the comparison.
        if (remote != nullptr && g_str_equal(remote, "org.freedesktop.DBus.Error.FileNotFound")) {
            return std::string();
        }
        return std::nullopt;
    }
    const char* state = nullptr;
    g_variant_get(reply, "(&s)", &state);
    // `state` points into `reply`, which is released on return; the caller gets a copy.
    return std::string(state);
}

}  // namespace orvex

namespace orvex {

std::optional<UnitStatus> UserManagerBus::unitStatus(std::string_view unit) {
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return std::nullopt;
    }
    const std::string name(unit);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) found =
        g_dbus_connection_call_sync(bus, managerName, managerPath, managerInterface, "GetUnit",
                                    g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(o)"),
                                    G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &error);
    if (found == nullptr) {
        g_autofree char* remote = g_dbus_error_get_remote_error(error);
        if (remote != nullptr && g_str_equal(remote, "org.freedesktop.systemd1.NoSuchUnit")) {
            // Not loaded: nothing runs it, nothing is remembered of its last run.
            UnitStatus unloaded;
            unloaded.loadState = "not-found";
            unloaded.activeState = "inactive";
            return unloaded;
        }
        return std::nullopt;
    }
    const char* object = nullptr;
    // `object` is borrowed from `found`, which therefore has to outlive both property calls.
    g_variant_get(found, "(&o)", &object);
    g_autoptr(GVariant) unitProperties =
        allProperties(bus, object, "org.freedesktop.systemd1.Unit");
    g_autoptr(GVariant) serviceProperties =
        allProperties(bus, object, "org.freedesktop.systemd1.Service");
    // Both or nothing: the lookups would turn a missing half into empty strings and zeros, which
    // read like a real state.
    if (unitProperties == nullptr || serviceProperties == nullptr) {
        return std::nullopt;
    }
    UnitStatus status;
    status.loadState = stringProperty(unitProperties, "LoadState");
    status.activeState = stringProperty(unitProperties, "ActiveState");
    status.subState = stringProperty(unitProperties, "SubState");
    status.result = stringProperty(serviceProperties, "Result");
    status.mainPid =
        static_cast<std::int32_t>(numberProperty<guint32>(serviceProperties, "MainPID", "u"));
    status.controlGroup = stringProperty(serviceProperties, "ControlGroup");
    status.restarts = numberProperty<guint32>(serviceProperties, "NRestarts", "u");
    // Signed, unlike the restart count: with "u" the lookup would not match the property's type
    // and the field would stay 0.
    status.execMainCode = numberProperty<gint32>(serviceProperties, "ExecMainCode", "i");
    status.execMainStatus = numberProperty<gint32>(serviceProperties, "ExecMainStatus", "i");
    return status;
}

}  // namespace orvex
