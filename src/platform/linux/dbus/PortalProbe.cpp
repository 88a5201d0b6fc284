/*
 * Finds out whether the desktop portal answers, and offers two ways to keep a silent one from
 * holding up the process. One extends a debug flag string; the other puts a filter on the bus
 * connection that redirects outgoing portal calls to a name without an owner. The probe must run
 * before the filter is installed on the same connection, or its own call is redirected too and
 * gets a quick error.
 */
#include "platform/linux/dbus/PortalProbe.h"

#include <algorithm>

namespace orvex {

bool portalIsSilent(GDBusConnection* bus, std::chrono::milliseconds timeout) {
    using Read = PortalSettingsRead;
    g_autoptr(GError) error = nullptr;
    // Blocks the calling thread until an answer, an error or the time-out.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, Read::destination, Read::objectPath, Read::interface, Read::method,
        g_variant_new("(ss)", Read::settingsNamespace, Read::key), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(timeout.count()), nullptr, &error);
    return reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

std::string withNoPortals(std::string_view gdkDebug) {
    std::string flags(gdkDebug);
    // Compares whole flags, not substrings. With "events,no-portals" the first piece ends at 6,
    // the next starts at 7 and matches. After the last piece `start` becomes size + 1, which ends
    // the loop.
    for (std::size_t start = 0; start <= flags.size();) {
        const auto end = std::min(flags.find_first_of(",: ", start), flags.size());
        if (std::string_view(flags).substr(start, end - start) == "no-portals") {
            return flags;
        }
        start = end + 1;
    }
    if (!flags.empty()) {
        flags += ',';
    }
    return flags + "no-portals";
}

namespace {

constexpr const char* busName = "org.freedesktop.DBus";
// A name no service provides and nobody owns: the bus answers at once that there is none.
constexpr const char* unprovidedName = "org.freedesktop.portal.Desktop.NotStartedByOrvex";

GDBusMessage* withoutPortalStart(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                 gpointer) {
    // Replies, signals and incoming messages pass unchanged.
    if (incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        return message;
    }
    const char* destination = g_dbus_message_get_destination(message);
    if (g_strcmp0(destination, PortalSettingsRead::destination) == 0) {
        // Sent to a name nobody owns and nothing starts, it is answered at once with an error,
        // whether the portal is still starting or running without answering. An outgoing
        // message is changed through a copy (see GDBusMessageFilterFunction).
        GDBusMessage* changed = g_dbus_message_copy(message, nullptr);
        // The filter owns the message it is given and hands back one it owns, so the original is
        // released once copied. Returning null drops the message.
        g_object_unref(message);
        if (changed != nullptr) {
            g_dbus_message_set_destination(changed, unprovidedName);
            g_dbus_message_set_flags(
                changed, static_cast<GDBusMessageFlags>(g_dbus_message_get_flags(changed) |
                                                        G_DBUS_MESSAGE_FLAGS_NO_AUTO_START));
        }
        return changed;
    }
    GVariant* body = g_dbus_message_get_body(message);
    if (g_strcmp0(destination, busName) != 0 ||
        g_strcmp0(g_dbus_message_get_member(message), "StartServiceByName") != 0 ||
        body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(su)"))) {
        return message;
    }
    const char* name = nullptr;
    guint32 startFlags = 0;
    // `name` points into the message's body, so it is compared before the message is released
    // below. The type check above makes this unpacking valid.
    g_variant_get(body, "(&su)", &name, &startFlags);
    if (g_strcmp0(name, PortalSettingsRead::destination) != 0) {
        return message;
    }
    GDBusMessage* changed = g_dbus_message_copy(message, nullptr);
    g_object_unref(message);
    if (changed != nullptr) {
        g_dbus_message_set_body(changed, g_variant_new("(su)", unprovidedName, startFlags));
    }
    return changed;
}

}  // namespace

void failPortalCallsFast(GDBusConnection* bus) {
    // The mark lives on the connection itself, so a second call for the same connection adds no
    // second filter.
    if (g_object_get_data(G_OBJECT(bus), unprovidedName) != nullptr) {
        return;
    }
    g_object_set_data(G_OBJECT(bus), unprovidedName, GINT_TO_POINTER(1));
    g_dbus_connection_add_filter(bus, &withoutPortalStart, nullptr, nullptr);
}

}  // namespace orvex
