#include "platform/linux/dbus/AccessibilityBus.h"

namespace orvex {

void startAccessibilityBus(GDBusConnection* bus) {
    const char* address = g_getenv("AT_SPI_BUS_ADDRESS");
    if (bus == nullptr || (address != nullptr && *address != '\0')) {
        return;
    }
    // The answer is the engine's to read; a bus that cannot start is its to report.
    g_dbus_connection_call(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
            g_autoptr(GVariant) reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        },
        nullptr);
}

}  // namespace orvex
