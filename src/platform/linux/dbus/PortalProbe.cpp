#include "platform/linux/dbus/PortalProbe.h"

#include <algorithm>

namespace orvex {

bool portalIsSilent(GDBusConnection* bus, std::chrono::milliseconds timeout) {
    using Read = PortalSettingsRead;
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, Read::destination, Read::objectPath, Read::interface, Read::method,
        g_variant_new("(ss)", Read::settingsNamespace, Read::key), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(timeout.count()), nullptr, &error);
    return reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

std::string withNoPortals(std::string_view gdkDebug) {
    std::string flags(gdkDebug);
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

}  // namespace orvex
