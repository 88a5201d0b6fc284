// Connects to the session bus, sets the launcher badge of the desktop id given as the only
// argument to "none" and ends the process at once, without any clean-up, as a quitting
// application's last act would.
#include <gio/gio.h>
#include <unistd.h>

#include <optional>

#include "platform/linux/dbus/LauncherBadge.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return 3;
    }
    orvex::LauncherBadge badge(bus, argv[1]);
    badge.setCount(std::nullopt);
    ::_exit(0);
}
