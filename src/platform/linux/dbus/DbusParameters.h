#pragma once

#include <glib.h>

#include "platform/linux/dbus/LauncherEntryUpdate.h"
#include "platform/linux/dbus/NotifyArguments.h"

namespace orvex {

// The wire form of the data-first D-Bus calls. Each returns a new floating GVariant tuple,
// ready for g_dbus_connection_call / g_dbus_connection_emit_signal.

// (susssasa{sv}i)
GVariant* notifyParameters(const NotifyArguments& arguments);
// (sa{sv})
GVariant* launcherEntryParameters(const LauncherEntryUpdate& update);

}  // namespace orvex
